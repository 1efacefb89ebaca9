// Ends the Windows session for one program, as a log-off does: every
// top-level window of each process named PROGRAM.exe gets WM_QUERYENDSESSION
// and, once all have agreed, WM_ENDSESSION (TRUE, ENDSESSION_LOGOFF). Unlike a
// real log-off it does not end the processes afterwards, so the caller sees
// whether the program ends by itself, and with which status.
// For tools/windows/e2e, under Wine.
//
// usage: brenvik-end-session PROGRAM.exe
// Prints one line per window and its answer; status 0 when at least one
// window was found and none refused or hung, 1 when one did, 2 when none was
// found. A window that is gone before its turn (the program ended on an
// earlier window's message) has agreed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <vector>

namespace {

std::set<DWORD> processes_named(const wchar_t* name) {
    std::set<DWORD> ids;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (::_wcsicmp(entry.szExeFile, name) == 0) {
            ids.insert(entry.th32ProcessID);
        }
    }
    ::CloseHandle(snapshot);
    return ids;
}

struct Search {
    const std::set<DWORD>* processes;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (search->processes->count(process) != 0) {
        search->windows.push_back(window);
    }
    return TRUE;
}

// The system waits about five seconds for an answer before it counts a
// window as not answering.
constexpr UINT kAnswerWaitMs = 5000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brenvik-end-session PROGRAM.exe\n");
        return 2;
    }
    const std::set<DWORD> processes = processes_named(argv[1]);
    Search search{&processes, {}};
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    if (search.windows.empty()) {
        std::fprintf(stderr, "no top-level window of %ls\n", argv[1]);
        return 2;
    }
    bool all_agreed = true;
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        const LRESULT sent = ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                                   kAnswerWaitMs, &answer);
        const bool gone = sent == 0 && ::IsWindow(window) == FALSE;
        const bool agreed = gone || (sent != 0 && answer != 0);
        std::printf("WM_QUERYENDSESSION %p: %s\n", static_cast<void*>(window),
                    gone ? "gone" : (sent == 0 ? "no answer" : (agreed ? "yes" : "no")));
        all_agreed = all_agreed && agreed;
    }
    for (HWND window : search.windows) {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(window, WM_ENDSESSION, all_agreed ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              kAnswerWaitMs, &ignored);
    }
    std::printf("WM_ENDSESSION %s to %zu windows\n", all_agreed ? "TRUE" : "FALSE", search.windows.size());
    std::fflush(stdout);
    return all_agreed ? 0 : 1;
}
