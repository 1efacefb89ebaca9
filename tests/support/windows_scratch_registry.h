// A registry key of a test's own under HKCU (Software\Brenvik-tests-<pid>-<n>),
// removed with everything below it when the object goes; tests point the
// start at log-in at it so they never touch the user's Run key.
#pragma once

#include "platform/windows/win32.h"

#include <atomic>
#include <optional>
#include <string>

namespace brenvik::testing {

class ScratchRegistryKey {
public:
    ScratchRegistryKey() {
        static std::atomic<int> counter{0};
        root_ =
            L"Software\\Brenvik-tests-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    }
    ~ScratchRegistryKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }
    ScratchRegistryKey(const ScratchRegistryKey&) = delete;
    ScratchRegistryKey& operator=(const ScratchRegistryKey&) = delete;

    // The key that stands for the user's Run key; "<run>.machine" stands for
    // the machine's.
    std::wstring run() const { return root_ + L"\\Run"; }
    std::wstring machine_run() const { return run() + L".machine"; }
    const std::wstring& root() const { return root_; }

    // A string value, or nullopt when the key or value is missing.
    static std::optional<std::wstring> read(const std::wstring& key, const wchar_t* name = L"Brenvik",
                                            HKEY root = HKEY_CURRENT_USER) {
        wchar_t buffer[4096];
        DWORD bytes = sizeof buffer;
        if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::wstring(buffer);
    }
    static void write(const std::wstring& key, const std::wstring& text, const wchar_t* name = L"Brenvik") {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    static void write_number(const std::wstring& key, DWORD number, const wchar_t* name = L"Brenvik") {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_DWORD, &number, sizeof number);
    }

private:
    std::wstring root_;
};

}  // namespace brenvik::testing
