// Detached start on Windows. CreateProcessW with bInheritHandles FALSE, so the
// installer never holds our handles (the log file the CRT opened inheritable
// among them), in a process group of its own and without waiting for it. An
// installer whose manifest asks for administrator rights cannot be started
// that way (ERROR_ELEVATION_REQUIRED): it goes through ShellExecuteExW, which
// shows the consent prompt; the elevated process is then created by the
// system's elevation service and inherits nothing from us either. (The shell
// alone is not used for every start: it passes inheritable handles on.)
#include "platform/process_launcher.h"

#include "platform/windows/win32.h"

#include <shellapi.h>

namespace brenvik::platform {
namespace {

// ERROR_ELEVATION_REQUIRED, which the mingw-w64 headers lack.
constexpr DWORD kElevationRequired = 740;

void start_elevated(const std::wstring& file, const std::filesystem::path& program) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns only once the start has been decided, since no
    // message loop of ours runs on the calling (download) thread. The process
    // handle is only taken to close it at once.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        win32::throw_last_error("cannot start " + win32::path_text(program));
    }
    win32::unique_handle process(info.hProcess);
}

}  // namespace

void start_detached(const std::filesystem::path& program) {
    // The plain name: the shell does not take the extended form, and the
    // command line must quote it as the program's own first argument.
    const std::wstring file = std::filesystem::path(program).make_preferred().native();
    std::wstring command_line = L"\"" + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring folder = std::filesystem::path(program).parent_path().make_preferred().native();
    if (::CreateProcessW(win32::system_name(program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                         CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        win32::unique_handle thread(info.hThread);
        win32::unique_handle process(info.hProcess);
        return;
    }
    const DWORD error = ::GetLastError();
    if (error != kElevationRequired) {
        win32::throw_windows_error(error, "cannot start " + win32::path_text(program));
    }
    start_elevated(file, program);
}

}  // namespace brenvik::platform
