// Brenvik's own files on Windows: FILE_FLAG_OPEN_REPARSE_POINT opens a
// symbolic link or junction at the name itself instead of its target, and
// the handle's attributes then show it for what it is, so it is refused
// without a byte reaching the target. FILE_FLAG_BACKUP_SEMANTICS lets a
// folder open at all, so that it too is refused as not a regular file;
// devices (NUL, CON, pipes) report another GetFileType than FILE_TYPE_DISK.
// New files take the access their folder hands down (the security
// descriptor is left to inheritance), which for the data folder is that
// folder's own.
#include "platform/own_file.h"

#include "platform/regular_file.h"
#include "platform/windows/win32.h"

#include <fcntl.h>
#include <io.h>

namespace brenvik::platform {
namespace {

win32::unique_handle open_own(const std::filesystem::path& file, DWORD access, std::error_code& error) {
    win32::unique_handle handle(::CreateFileW(
        win32::system_name(file).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        error = win32::windows_error(::GetLastError());
        return {};
    }
    // The type first: a device or a pipe has no file information to give.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        error = not_a_regular_file_error();
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        error = win32::windows_error(::GetLastError());
        return {};
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = not_a_regular_file_error();
        return {};
    }
    error.clear();
    return handle;
}

}  // namespace

std::FILE* open_own_file_for_append(const std::filesystem::path& file, const std::filesystem::path& /*access_folder*/,
                                    std::error_code& error) {
    // Append access alone: every write lands at the end of the file.
    win32::unique_handle handle = open_own(file, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, error);
    if (!handle) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_APPEND);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    handle.release();  // the descriptor owns it now
    // The log writes its own CR LF: no translation of line feeds.
    ::_setmode(fd, _O_BINARY);
    std::FILE* stream = ::_fdopen(fd, "ab");
    if (stream == nullptr) {
        error = std::error_code(errno, std::generic_category());
        ::_close(fd);
    }
    return stream;
}

std::error_code create_own_file(const std::filesystem::path& file, const std::filesystem::path& /*access_folder*/) {
    std::error_code error;
    open_own(file, FILE_READ_ATTRIBUTES, error);
    return error;
}

}  // namespace brenvik::platform
