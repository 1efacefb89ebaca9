#include "platform/autostart.h"

#include "platform/autostart_overrides.h"

#include "platform/windows/win32.h"

#include <cwctype>
#include <string>
#include <system_error>

// Windows: the value "Brenvik" in the user's Run key, holding the quoted full
// path of this brenvik.exe. The installer's option "start Brenvik at log-in"
// writes the same value into the machine's Run key (for all users); the
// switch counts that one as on too and writes no second entry beside it, so
// one log-in never starts two copies.
namespace brenvik::platform::autostart {
namespace {

constexpr wchar_t value_name[] = L"Brenvik";
constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Key {
    HKEY root;
    std::wstring path;
    std::string shown;  // for messages: HKCU\... or HKLM\...
};

std::string shown_name(const char* root, const std::wstring& path) {
    return std::string(root) + "\\" + win32::to_utf8(path);
}

// The user's Run key; under a test override the given key under HKCU.
Key user_key() {
    const auto overridden = overridden_location();
    const std::wstring path = overridden ? overridden->native() : std::wstring(run_key);
    return {HKEY_CURRENT_USER, path, shown_name("HKCU", path)};
}

// The machine's Run key, where the installer writes; under a test override
// the sibling key "<override>.machine" under HKCU stands for it.
Key machine_key() {
    if (const auto overridden = overridden_location()) {
        const std::wstring path = overridden->native() + L".machine";
        return {HKEY_CURRENT_USER, path, shown_name("HKCU", path)};
    }
    return {HKEY_LOCAL_MACHINE, run_key, shown_name("HKLM", run_key)};
}

class unique_key {
public:
    unique_key() = default;
    ~unique_key() {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
    }
    unique_key(const unique_key&) = delete;
    unique_key& operator=(const unique_key&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The full path of the running program, however long.
std::wstring running_program() {
    if (const auto program = overridden_program()) {
        return program->native();
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            win32::throw_last_error("Could not find the running program");
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        if (buffer.size() >= 32768) {
            win32::throw_windows_error(ERROR_INSUFFICIENT_BUFFER, "Could not find the running program");
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The program a Run value starts: the quoted first part, or the whole value
// (up to its first blank) when it is not quoted.
std::wstring program_of(const std::wstring& command) {
    std::size_t start = command.find_first_not_of(L" \t");
    if (start == std::wstring::npos) {
        return {};
    }
    if (command[start] == L'"') {
        const std::size_t end = command.find(L'"', start + 1);
        return end == std::wstring::npos ? command.substr(start + 1) : command.substr(start + 1, end - start - 1);
    }
    const std::size_t end = command.find_first_of(L" \t", start);
    return command.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// Windows file names compare without regard to case; / is a separator too.
bool same_program(const std::wstring& a, const std::wstring& b) {
    auto normal = [](std::wstring text) {
        for (auto& c : text) {
            c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
        }
        return text;
    };
    return normal(a) == normal(b);
}

// Whether the key's value starts this very program; a missing key or value,
// or one that is not text, does not. REG_EXPAND_SZ values come expanded.
bool names_this_program(const Key& key, const std::wstring& program) {
    std::wstring text(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LONG read =
            ::RegGetValueW(key.root, key.path.c_str(), value_name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
        if (read == ERROR_MORE_DATA) {
            text.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        if (read != ERROR_SUCCESS) {
            return false;
        }
        text.resize(wcsnlen(text.c_str(), bytes / sizeof(wchar_t)));
        return same_program(program_of(text), program);
    }
    return false;
}

void write_value(const Key& key, const std::wstring& program) {
    unique_key handle;
    const LONG created = ::RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, handle.out(), nullptr);
    if (created != ERROR_SUCCESS) {
        win32::throw_windows_error(static_cast<DWORD>(created), "Could not open the registry key " + key.shown);
    }
    const std::wstring command = L"\"" + program + L"\"";
    const LONG written =
        ::RegSetValueExW(handle.get(), value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) {
        win32::throw_windows_error(static_cast<DWORD>(written), "Could not write the value Brenvik under " + key.shown);
    }
}

// Removes the value; a missing key or value is already what was asked.
void remove_value(const Key& key) {
    const LONG removed = ::RegDeleteKeyValueW(key.root, key.path.c_str(), value_name);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND && removed != ERROR_PATH_NOT_FOUND) {
        win32::throw_windows_error(static_cast<DWORD>(removed),
                                   "Could not remove the value Brenvik under " + key.shown);
    }
}

}  // namespace

bool is_enabled() {
    std::wstring program;
    try {
        program = running_program();
    } catch (const std::system_error&) {
        return false;
    }
    return names_this_program(user_key(), program) || names_this_program(machine_key(), program);
}

void set_enabled(bool enabled) {
    const Key user = user_key();
    const Key machine = machine_key();
    if (enabled) {
        const std::wstring program = running_program();
        // Started for every user already: a value of the user's own would
        // start a second copy at the same log-in, so one left from before
        // goes.
        if (names_this_program(machine, program)) {
            remove_value(user);
            return;
        }
        write_value(user, program);
        return;
    }
    remove_value(user);
    // The installer's entry for all users goes only with the rights to
    // change the machine's settings; without them the error says so.
    const std::wstring program = running_program();
    if (names_this_program(machine, program)) {
        remove_value(machine);
    }
}

}  // namespace brenvik::platform::autostart
