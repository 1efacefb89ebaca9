// What the Windows platform files share: the one owner of a kernel handle,
// Windows errors as std::error_code with the system's own text, and the
// UTF-8 / UTF-16 conversions at the system call.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brenvik::platform::win32 {

// Owns a kernel handle and closes it with CloseHandle. Both INVALID_HANDLE_VALUE
// and a null handle count as none, since the API returns either for failure.
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE handle) : handle_(handle) {}
    ~unique_handle() { reset(); }
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }
    void reset(HANDLE handle = nullptr) {
        if (*this) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                              nullptr);
    }
    return out;
}

inline std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    }
    return out;
}

// A path as UTF-8 text, for messages and for FsEvent.
inline std::string path_text(const std::filesystem::path& path) {
    return to_utf8(path.native());
}

// The system's text for a Windows error code, trimmed of the line end and
// the full stop FormatMessageW puts after it, like strerror's texts.
inline std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) {
        char number[16];
        std::snprintf(number, sizeof number, code >= 0x80000000u ? "0x%08lX" : "%lu", static_cast<unsigned long>(code));
        return std::string("Windows error ") + number;
    }
    return to_utf8(text);
}

// Windows error codes with FormatMessageW's text; they compare equal to the
// portable std::errc values the way std::system_category() maps them, so
// ERROR_FILE_NOT_FOUND == std::errc::no_such_file_or_directory.
class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return system_text(static_cast<DWORD>(code)); }
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }
};

inline const std::error_category& windows_category() {
    static const WindowsCategory category;
    return category;
}

inline std::error_code windows_error(DWORD code) {
    return {static_cast<int>(code), windows_category()};
}

[[noreturn]] inline void throw_windows_error(DWORD code, const std::string& what) {
    throw std::system_error(windows_error(code), what);
}

[[noreturn]] inline void throw_last_error(const std::string& what) {
    throw_windows_error(::GetLastError(), what);
}

// The path in the form that lifts MAX_PATH from the classic file calls:
// absolute, backslashes, with the \\?\ (or \\?\UNC\) prefix. Paths already
// in that form, and device names, are left as they are.
inline std::wstring extended_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) {
        return text;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return text;
    }
    std::wstring full = absolute.lexically_normal().make_preferred().native();
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    if (full.size() >= 2 && full[1] == L':') {
        return L"\\\\?\\" + full;
    }
    return text;
}

// The name to hand a classic file call: the path as given while it is short
// enough, so device names (NUL, CON, COM1) keep their meaning, and the
// extended form once its absolute form nears MAX_PATH (248 is the limit
// CreateDirectoryW sets). The program does not rely on a longPathAware
// manifest.
inline std::wstring system_name(const std::filesystem::path& path) {
    constexpr std::size_t short_limit = 248;
    if (path.native().size() < short_limit) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(path, ec);
        if (!ec && absolute.native().size() < short_limit) {
            return path.native();
        }
    }
    return extended_path(path);
}

}  // namespace brenvik::platform::win32
