// Whole-file replace on Windows: the temporary file is written, flushed with
// FlushFileBuffers and moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which also makes the
// folder entry durable before the call returns).
//
// A reader that opened the target without FILE_SHARE_DELETE (an editor, a
// virus scanner, a backup) makes the move fail with a sharing violation or
// "access denied" for as long as it holds the file. Such readers let go
// quickly, so the move is retried for a bounded time; after that the replace
// fails and the target stays as it was. The temporary file takes the target's
// attributes (hidden, archive); the security descriptor is the folder's
// inherited one, as for any file created there.
//
// A target that is a symbolic link keeps the link: the file it points to is
// replaced, with the temporary file beside that file.
#include "platform/file_replace.h"

#include "platform/windows/replace_retry.h"
#include "platform/windows/win32.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace brenvik::platform {
namespace {

using namespace std::chrono_literals;

// How long a reader without FILE_SHARE_DELETE may hold up the move.
std::atomic<std::chrono::milliseconds::rep> move_retry_budget_ms{DEFAULT_REPLACE_RETRY_BUDGET.count()};

std::filesystem::path folder_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? std::filesystem::path(L".") : target.parent_path();
}

// Temporary files are named ".<target name>.tmp-<pid>-<counter>", as on Linux.
std::wstring temp_prefix(const std::filesystem::path& target) {
    return L"." + target.filename().native() + L".tmp-";
}

bool all_digits(std::wstring_view text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

// The process id in a temporary file's name, if the name is one of ours.
std::optional<DWORD> temp_owner(std::wstring_view name, std::wstring_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const auto dash = name.find(L'-');
    if (dash == std::wstring_view::npos || !all_digits(name.substr(0, dash)) || !all_digits(name.substr(dash + 1))) {
        return std::nullopt;
    }
    const std::string digits = win32::to_utf8(name.substr(0, dash));
    DWORD pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || pid == 0) {
        return std::nullopt;
    }
    return pid;
}

// Only a process that certainly ended counts as gone: one we may not open
// (another user's) is taken to be running.
bool process_gone(DWORD pid) {
    win32::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    }
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
}

bool is_plain_file(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Best effort: a file that cannot be listed or removed stays. Listed with
// FindFirstFileW so that folders past MAX_PATH are searched too.
void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = folder_of(target);
    const std::wstring prefix = temp_prefix(target);
    const DWORD self = ::GetCurrentProcessId();
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((win32::system_name(folder) + L"\\" + prefix + L"*").c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const auto owner = temp_owner(found.cFileName, prefix);
        if (owner && *owner != self && is_plain_file(found.dwFileAttributes) && process_gone(*owner)) {
            ::DeleteFileW(win32::system_name(folder / found.cFileName).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The file a symbolic link (or a chain of them) ends at, as the system
// resolves it; the target itself when it is no link, or a link to nothing
// (that link is then replaced by the file, as rename does on Linux).
std::filesystem::path resolve_links(const std::filesystem::path& target) {
    const std::wstring name = win32::system_name(target);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return target;
    }
    win32::unique_handle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return target;
    }
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                                         static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
        if (length == 0) {
            win32::throw_last_error(win32::path_text(target));
        }
        if (length < final_path.size()) {
            final_path.resize(length);
            return final_path;
        }
        final_path.resize(length);
    }
}

// Closes the handle and removes the temporary file unless released.
class TempFile {
public:
    TempFile(win32::unique_handle handle, std::filesystem::path path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    ~TempFile() {
        handle_.reset();
        if (!path_.empty()) {
            ::DeleteFileW(win32::system_name(path_).c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    HANDLE handle() const { return handle_.get(); }
    const std::filesystem::path& path() const { return path_; }
    void close_checked() {
        if (!::CloseHandle(handle_.release())) {
            win32::throw_last_error(win32::path_text(path_));
        }
    }
    void release() { path_.clear(); }

private:
    win32::unique_handle handle_;
    std::filesystem::path path_;
};

TempFile create_temp_beside(const std::filesystem::path& target, DWORD attributes) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = folder_of(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = temp_prefix(target) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter.fetch_add(1));
        const std::filesystem::path path = folder / name;
        win32::unique_handle handle(::CreateFileW(win32::system_name(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, attributes, nullptr));
        if (handle) {
            return TempFile(std::move(handle), path);
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            win32::throw_windows_error(error, win32::path_text(path));
        }
    }
    win32::throw_windows_error(ERROR_FILE_EXISTS, win32::path_text(target));
}

void write_all(const TempFile& temp, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(temp.handle(), content.data(), chunk, &written, nullptr)) {
            win32::throw_last_error(win32::path_text(temp.path()));
        }
        content.remove_prefix(written);
    }
}

// The attributes the new file keeps from the old one.
DWORD kept_attributes(const std::filesystem::path& target) {
    const DWORD existing = ::GetFileAttributesW(win32::system_name(target).c_str());
    if (!is_plain_file(existing)) {
        return FILE_ATTRIBUTE_NORMAL;
    }
    const DWORD kept = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

void move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = win32::system_name(from);
    const std::wstring destination = win32::system_name(to);
    const auto deadline = std::chrono::steady_clock::now() + replace_retry_budget();
    auto pause = 5ms;
    for (;;) {
        if (::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return;
        }
        const DWORD error = ::GetLastError();
        const bool held_by_reader = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held_by_reader || std::chrono::steady_clock::now() >= deadline) {
            win32::throw_windows_error(error, win32::path_text(to));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// A hard link to the file keeps this version alive under another name once
// the new file takes the target's place.
void note_if_still_linked(const std::filesystem::path& target) {
    win32::unique_handle file(::CreateFileW(win32::system_name(target).c_str(), 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info) || info.nNumberOfLinks <= 1) {
        return;
    }
    if (const auto version = identity_at(target)) {
        detail::note_replaced_version_still_linked(*version);
    }
}

}  // namespace

std::chrono::milliseconds replace_retry_budget() {
    return std::chrono::milliseconds(move_retry_budget_ms.load());
}

void set_replace_retry_budget(std::chrono::milliseconds budget) {
    move_retry_budget_ms = budget.count();
}

void replace_file_contents(const std::filesystem::path& link_or_target, std::string_view content) {
    const std::filesystem::path target = resolve_links(link_or_target);
    remove_stale_temporaries(target);
    TempFile temp = create_temp_beside(target, kept_attributes(target));
    write_all(temp, content);
    if (!::FlushFileBuffers(temp.handle())) {
        win32::throw_last_error(win32::path_text(temp.path()));
    }
    temp.close_checked();
    note_if_still_linked(target);
    move_over(temp.path(), target);
    temp.release();
}

}  // namespace brenvik::platform
