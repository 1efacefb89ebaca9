#include "platform/autostart.h"

#include "brenvik/desktop_entry.h"
#include "platform/data_folders.h"
#include "platform/file_replace.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace brenvik::platform::autostart {
namespace {

std::mutex location_lock;
std::optional<std::filesystem::path> overridden;

std::filesystem::path folder() {
    std::lock_guard lock(location_lock);
    return overridden ? *overridden : home_folder() / ".config" / "autostart";
}

std::filesystem::path entry_path() {
    return folder() / (std::string(DESKTOP_APP_ID) + ".desktop");
}

[[noreturn]] void fail(std::error_code code, const std::string& what) {
    throw std::system_error(code, what);
}

// The Exec value for `program`: as it is when it holds only plain
// characters, else quoted by the desktop entry rules (", `, $ and \ escaped
// inside the quotes, then every \ doubled as in any string value); % is
// always doubled.
std::string exec_value(const std::string& program) {
    const bool plain = program.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-"
                           ",:@") == std::string::npos;
    std::string quoted;
    if (plain) {
        quoted = program;
    } else {
        quoted = "\"";
        for (const char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        quoted += '"';
    }
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

std::filesystem::path running_program() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        fail(error, "Could not find the running program (/proc/self/exe)");
    }
    return program;
}

// The installed entry with Exec naming this very program, so that the entry
// also starts a copy that is not on the PATH (a build folder).
std::string autostart_entry() {
    std::istringstream lines{std::string(DESKTOP_ENTRY)};
    std::string entry;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Exec=", 0) == 0) {
            line = "Exec=" + exec_value(running_program().string());
        }
        entry += line + "\n";
    }
    return entry;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// An entry in the folder starts the program unless its main group hides it
// (Hidden=true) or the desktop's own switch turns it off.
bool entry_starts(std::istream& in) {
    bool in_main_group = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (!text.empty() && text.front() == '[') {
            in_main_group = text == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) {
            continue;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(std::string_view(text).substr(0, equals));
        const std::string value = trimmed(std::string_view(text).substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_enabled() {
    const std::filesystem::path path = entry_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream in(path);
    return in && entry_starts(in);
}

void set_enabled(bool enabled) {
    const std::filesystem::path path = entry_path();
    if (enabled) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            fail(error, "Could not create the folder " + path.parent_path().string());
        }
        try {
            replace_file_contents(path, autostart_entry());
        } catch (const std::system_error& e) {
            fail(e.code(), "Could not write " + path.string());
        }
        return;
    }
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        fail(error, "Could not remove " + path.string());
    }
}

void override_location(std::optional<std::filesystem::path> location) {
    std::lock_guard lock(location_lock);
    overridden = std::move(location);
}

}  // namespace brenvik::platform::autostart
