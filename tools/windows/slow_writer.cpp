// Writes a new file in pieces while holding it without sharing it with
// anyone (share mode 0), as a slow exporter does: no other program can open
// it until the last piece is written and the handle closed.
// For tools/windows/e2e, under Wine.
//
// usage: brenvik-slow-writer PATH PAUSE_MS PIECE...
// Each PIECE is written as UTF-8, PAUSE_MS apart. Status 0 when the whole
// file was written, 1 when it could not be created or written, 2 on bad usage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string to_utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: brenvik-slow-writer PATH PAUSE_MS PIECE...\n");
        return 2;
    }
    const DWORD pause = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot create the file: error %lu\n", ::GetLastError());
        return 1;
    }
    int status = 0;
    for (int i = 3; i < argc && status == 0; ++i) {
        if (i > 3) {
            ::Sleep(pause);
        }
        const std::string piece = to_utf8(argv[i]);
        DWORD written = 0;
        if (!::WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) ||
            written != piece.size()) {
            std::fprintf(stderr, "cannot write: error %lu\n", ::GetLastError());
            status = 1;
        }
    }
    ::CloseHandle(file);
    return status;
}
