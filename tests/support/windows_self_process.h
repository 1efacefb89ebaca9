// For Windows tests that need a second process: the test executable starts
// itself with "--brenvik-child <mode> <argument>", and a file's
// static ChildModes runs that mode before gtest's main sees the arguments.
#pragma once

#include "platform/windows/win32.h"

#include <shellapi.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace brenvik::testing {

inline std::wstring self_path() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The mode and argument this process was started with as a child, if any.
inline std::optional<std::pair<std::wstring, std::wstring>> child_request() {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::optional<std::pair<std::wstring, std::wstring>> request;
    if (args != nullptr && count >= 4 && std::wstring(args[1]) == L"--brenvik-child") {
        request.emplace(args[2], args[3]);
    }
    ::LocalFree(args);
    return request;
}

// Starts this executable as a child in `mode`; the handle is the process's.
inline platform::win32::unique_handle start_self(const std::wstring& mode, const std::wstring& argument,
                                                 bool inherit_handles = false) {
    std::wstring command = L"\"" + self_path() + L"\" --brenvik-child " + mode + L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit_handles, 0, nullptr, nullptr, &startup,
                          &info)) {
        platform::win32::throw_last_error("CreateProcessW");
    }
    ::CloseHandle(info.hThread);
    return platform::win32::unique_handle(info.hProcess);
}

// The exit code once the process ended, or nothing after `limit_ms`.
inline std::optional<DWORD> wait_exit(const platform::win32::unique_handle& process, DWORD limit_ms = 30000) {
    if (::WaitForSingleObject(process.get(), limit_ms) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

// When this process is a child, runs `modes(mode, argument)` and ends the
// process with its result; a mode it does not know (nothing returned) is left
// to the other files of the executable. Does nothing in the test process.
struct ChildModes {
    explicit ChildModes(const std::function<std::optional<int>(const std::wstring&, const std::wstring&)>& modes) {
        if (const auto request = child_request()) {
            if (const auto code = modes(request->first, request->second)) {
                std::fflush(nullptr);
                ::ExitProcess(static_cast<UINT>(*code));
            }
        }
    }
};

}  // namespace brenvik::testing
