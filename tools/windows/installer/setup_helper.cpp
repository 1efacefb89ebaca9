// What the installer asks of Windows that NSIS has no command for. Packed
// into setup.exe and run from its temporary folder with nsExec (a console
// program without a window); the installer check runs it too.
//
//   brenvik-setup-helper grant-users-modify FOLDER
//       creates FOLDER when missing and gives BUILTIN\Users the Modify right
//       on it, inherited by every file and folder inside (the data folder:
//       each account saves config.json and writes the logs there); refused
//       for a file or a link in its place; prints the access list it wrote,
//       as SDDL
//   brenvik-setup-helper show-acl FOLDER
//       prints FOLDER's access list as SDDL, one line
//   brenvik-setup-helper start-as-user PROGRAM
//       starts PROGRAM, from its own folder, as the user of the desktop: an
//       elevated installer hands the start to the desktop's shell (Explorer),
//       so the program runs with the user's own, unelevated rights; prints
//       "started through the shell" or "started directly"
//
// Exit status 0 on success, 1 with a line on stderr otherwise, 2 for usage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <exdisp.h>
#include <sddl.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/windows/users_modify_acl.h"

namespace {

int fail(const wchar_t* what, DWORD error) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::fwprintf(stderr, L"%ls: error %lu %ls\n", what, static_cast<unsigned long>(error), text ? text : L"");
    if (text != nullptr) {
        ::LocalFree(text);
    }
    return 1;
}

int print_sddl(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                &text, nullptr)) {
        return fail(L"cannot write the access list as SDDL", ::GetLastError());
    }
    std::wprintf(L"%ls\n", text);
    ::LocalFree(text);
    return 0;
}

int print_dacl(PACL dacl) {
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE)) {
        return fail(L"cannot describe the access list", ::GetLastError());
    }
    return print_sddl(&descriptor);
}

// Modify: read, write, execute and delete, not the right to change the rights.
int grant_users_modify(const wchar_t* folder) {
    if (!::CreateDirectoryW(folder, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(L"cannot create the folder", ::GetLastError());
    }
    // A link someone made in its place would carry the right to wherever it
    // points: only a plain folder is opened up.
    const DWORD attributes = ::GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail(L"cannot examine the folder", ::GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail(L"not a plain folder (a file or a link)", ERROR_DIRECTORY);
    }
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD status = ::GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                           &old_dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return fail(L"cannot read the folder's access list", status);
    }
    brenvik::platform::win32::local_acl updated = brenvik::platform::win32::with_users_modify(old_dacl);
    ::LocalFree(descriptor);
    if (!updated) {
        return fail(L"cannot add to the access list", ::GetLastError());
    }
    PACL new_dacl = updated.get();
    // Unprotected: what the folder inherits from ProgramData stays, and the
    // system carries the new entry down to what the folder already holds.
    status = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(folder), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, new_dacl, nullptr);
    if (status != ERROR_SUCCESS) {
        return fail(L"cannot write the folder's access list", status);
    }
    return print_dacl(new_dacl);
}

int show_acl(const wchar_t* folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = ::GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                 nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return fail(L"cannot read the folder's access list", status);
    }
    const int printed = print_sddl(descriptor);
    ::LocalFree(descriptor);
    return printed;
}

bool elevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

template <typename T>
struct com_ptr {
    T* p = nullptr;
    ~com_ptr() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// The desktop's shell runs as the user who logged on, unelevated: its
// IShellDispatch2 starts the program with that user's rights.
bool start_through_shell(const std::wstring& program, const std::wstring& folder) {
    com_ptr<IShellWindows> windows;
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  reinterpret_cast<void**>(windows.out())))) {
        return false;
    }
    VARIANT location{};
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT empty{};
    long desktop_window = 0;
    com_ptr<IDispatch> desktop;
    if (windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH, desktop.out()) !=
            S_OK ||
        desktop.p == nullptr) {
        return false;
    }
    com_ptr<IServiceProvider> services;
    com_ptr<IShellBrowser> browser;
    com_ptr<IShellView> view;
    com_ptr<IDispatch> background;
    com_ptr<IShellFolderViewDual> folder_view;
    com_ptr<IDispatch> application;
    com_ptr<IShellDispatch2> shell;
    if (FAILED(desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.out()))) ||
        FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                      reinterpret_cast<void**>(browser.out()))) ||
        FAILED(browser->QueryActiveShellView(view.out())) ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(background.out()))) ||
        FAILED(background->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(folder_view.out()))) ||
        FAILED(folder_view->get_Application(application.out())) ||
        FAILED(application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(shell.out())))) {
        return false;
    }
    BSTR file = ::SysAllocString(program.c_str());
    VARIANT arguments{};
    VARIANT directory{};
    directory.vt = VT_BSTR;
    directory.bstrVal = ::SysAllocString(folder.c_str());
    VARIANT operation{};
    VARIANT show{};
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    const HRESULT result = shell->ShellExecute(file, arguments, directory, operation, show);
    ::SysFreeString(file);
    ::VariantClear(&directory);
    return SUCCEEDED(result);
}

int start_directly(const std::wstring& program, const std::wstring& folder) {
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE, nullptr, folder.c_str(), &startup,
                          &info)) {
        return fail(L"cannot start the program", ::GetLastError());
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    std::wprintf(L"started directly\n");
    return 0;
}

int start_as_user(const wchar_t* program) {
    const std::wstring path = program;
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    if (elevated()) {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const bool started = start_through_shell(path, folder);
        if (SUCCEEDED(init)) {
            ::CoUninitialize();
        }
        if (started) {
            std::wprintf(L"started through the shell\n");
            return 0;
        }
        // No desktop shell to hand it to (a server core, Wine): the program
        // runs as this installer does.
    }
    return start_directly(path, folder);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"grant-users-modify") == 0) {
        return grant_users_modify(argv[2]);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"show-acl") == 0) {
        return show_acl(argv[2]);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"start-as-user") == 0) {
        return start_as_user(argv[2]);
    }
    std::fwprintf(stderr, L"usage: brenvik-setup-helper grant-users-modify|show-acl|start-as-user PATH\n");
    return 2;
}
