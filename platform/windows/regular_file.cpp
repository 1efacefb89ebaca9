// Regular files on Windows: the handle is opened with every share mode (a
// writer, or a rename by the accounting package, is never locked out by our
// read), and its type is checked on the handle. FILE_FLAG_BACKUP_SEMANTICS
// lets a folder open at all, so that it is refused as not a regular file
// rather than with "access denied"; devices (NUL, CON, COM1, pipes) report
// another GetFileType than FILE_TYPE_DISK.
#include "platform/regular_file.h"

#include "platform/windows/replace_retry.h"
#include "platform/windows/win32.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace brenvik::platform {
namespace {

[[noreturn]] void fail(DWORD error, const std::filesystem::path& path) {
    win32::throw_windows_error(error, win32::path_text(path));
}

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

constexpr std::intptr_t NO_HANDLE = -1;  // INVALID_HANDLE_VALUE's value

// FILETIME counts 100 ns steps from 1601; the identity counts nanoseconds
// from 1970, as on Linux, so values read the same way on both.
constexpr std::int64_t FILETIME_UNIX_EPOCH = 116444736000000000;

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                                         info.ftLastWriteTime.dwLowDateTime);
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, (ticks - FILETIME_UNIX_EPOCH) * 100};
}

}  // namespace

RegularFile RegularFile::open(const std::filesystem::path& path) {
    // A program that opened the file without sharing it for reading (an
    // exporter still writing it, a scanner, a whole-file replace in flight)
    // holds it only for a moment: the open is tried again for a while, as a
    // replace's move is, before the sharing violation counts as the answer.
    const std::wstring name = win32::system_name(path);
    const auto deadline = std::chrono::steady_clock::now() + replace_retry_budget();
    win32::unique_handle handle;
    for (;;) {
        handle.reset(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
        if (handle) {
            break;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
            fail(error, path);
        }
        ::Sleep(20);
    }
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        throw std::system_error(not_a_regular_file_error(), win32::path_text(path));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        fail(::GetLastError(), path);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw std::system_error(not_a_regular_file_error(), win32::path_text(path));
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle.get(), &size)) {
        fail(::GetLastError(), path);
    }
    return RegularFile(reinterpret_cast<std::intptr_t>(handle.release()), static_cast<std::uint64_t>(size.QuadPart));
}

RegularFile::RegularFile(RegularFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
    other.handle_ = NO_HANDLE;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        win32::unique_handle old(handle_ == NO_HANDLE ? nullptr : as_handle(handle_));
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = NO_HANDLE;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (handle_ != NO_HANDLE) {
        win32::unique_handle closing(as_handle(handle_));
    }
}

std::size_t RegularFile::read(void* buffer, std::size_t n) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), buffer, chunk, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        throw std::system_error(win32::windows_error(error));
    }
    return got;
}

std::size_t RegularFile::read_at(std::uint64_t offset, void* buffer, std::size_t n) const {
    const HANDLE handle = as_handle(handle_);
    // On a handle opened for synchronous I/O, ReadFile at an OVERLAPPED
    // offset also moves the file pointer; it is put back afterwards so that
    // read() goes on where it was.
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        throw std::system_error(win32::windows_error(::GetLastError()));
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    const bool ok = ::ReadFile(handle, buffer, chunk, &got, &at) != FALSE;
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    if (!ok) {
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        throw std::system_error(win32::windows_error(error));
    }
    return got;
}

FileIdentity RegularFile::current_identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(as_handle(handle_), &info)) {
        throw std::system_error(win32::windows_error(::GetLastError()));
    }
    return identity_of(info);
}

namespace {

// Where an open handle's file is: its volume and its path on that volume
// ("\users\...", "\server\share\..." for a share), links and short
// names resolved. GetFinalPathNameByHandleW would give a whole path, but
// Wine answers it with ERROR_MORE_DATA past MAX_PATH.
struct Place {
    DWORD volume = 0;
    std::wstring path;
};

std::optional<Place> place_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    // Room for the longest name the system has (32767 characters).
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(buffer.size()))) {
        return std::nullopt;
    }
    Place place{info.dwVolumeSerialNumber, std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t))};
    while (!place.path.empty() && place.path.back() == L'\\') {
        place.path.pop_back();
    }
    return place;
}

bool deleted_since_opened(HANDLE handle) {
    FILE_STANDARD_INFO standard{};
    return ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
           (standard.DeletePending || standard.NumberOfLinks == 0);
}

}  // namespace

std::optional<bool> RegularFile::lies_below(const std::filesystem::path& folder) const {
    win32::unique_handle opened(::CreateFileW(win32::system_name(folder).c_str(), 0,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
            error == ERROR_BAD_NET_NAME) {
            return false;
        }
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(opened.get(), &info)) {
        return std::nullopt;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    const HANDLE self = as_handle(handle_);
    if (deleted_since_opened(self)) {
        return std::nullopt;
    }
    const auto where = place_of(self);
    const auto below = place_of(opened.get());
    if (!where || !below) {
        return std::nullopt;
    }
    if (where->volume != below->volume) {
        return false;
    }
    // Both names come from the same call, so they are spelt alike; names
    // differ in case only as the file system's own upper-casing says.
    const std::size_t n = below->path.size();
    return where->path.size() > n + 1 && where->path[n] == L'\\' &&
           ::CompareStringOrdinal(where->path.data(), static_cast<int>(n), below->path.data(), static_cast<int>(n),
                                  TRUE) == CSTR_EQUAL;
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    // No access asked for: the attributes can be read even of a file another
    // program holds open without sharing.
    win32::unique_handle handle(::CreateFileW(win32::system_name(path).c_str(), 0,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        return std::nullopt;
    }
    // A file deleted while someone (we ourselves, reading it) still holds it
    // open keeps its name until the last handle closes; it is gone all the
    // same, and a later open of the name would meet another file.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        return std::nullopt;
    }
    return identity_of(info);
}

}  // namespace brenvik::platform

namespace brenvik::platform {

bool is_held_by_another_program(const std::error_code& error) {
    return error.category() == win32::windows_category() &&
           (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION);
}

}  // namespace brenvik::platform
