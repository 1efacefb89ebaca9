// Folders deeper than MAX_PATH for Windows tests, made, listed and removed
// through the Win32 calls with the \\?\ form (std::filesystem of this
// toolchain does not handle that form).
#pragma once

#include "platform/windows/win32.h"

#include <filesystem>
#include <set>
#include <string>

namespace brenvik::testing {

// Names under `folder`, without "." and "..".
inline std::set<std::wstring> list_folder(const std::filesystem::path& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((platform::win32::extended_path(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.insert(name);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

inline void remove_tree(const std::filesystem::path& path) {
    const std::wstring name = platform::win32::extended_path(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const auto& entry : list_folder(path)) {
            remove_tree(path / entry);
        }
        ::RemoveDirectoryW(name.c_str());
    } else {
        ::DeleteFileW(name.c_str());
    }
}

// base\Données\निर्यात\ffff…\ffff… until the path is over 300 characters;
// every folder is created. Remove it with remove_tree(base / L"Données").
inline std::filesystem::path make_deep_folder(const std::filesystem::path& base, wchar_t fill) {
    std::filesystem::path deep = base / L"Donn\u00e9es";
    ::CreateDirectoryW(platform::win32::extended_path(deep).c_str(), nullptr);
    deep /= L"\u0928\u093f\u0930\u094d\u092f\u093e\u0924";
    ::CreateDirectoryW(platform::win32::extended_path(deep).c_str(), nullptr);
    while (deep.native().size() < 300) {
        deep /= std::wstring(40, fill);
        ::CreateDirectoryW(platform::win32::extended_path(deep).c_str(), nullptr);
    }
    return deep;
}

}  // namespace brenvik::testing
