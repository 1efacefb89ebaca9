#include "platform/autostart.h"

#include "brenvik/desktop_entry.h"
#include "platform/autostart_overrides.h"
#include "platform/data_folders.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "util/text.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace brenvik::platform::autostart {
namespace {

// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr std::uint64_t max_entry_bytes = 64 * 1024;

std::filesystem::path folder() {
    const auto overridden = overridden_location();
    return overridden ? *overridden : home_folder() / ".config" / "autostart";
}

std::filesystem::path entry_path() {
    return folder() / (std::string(DESKTOP_APP_ID) + ".desktop");
}

[[noreturn]] void fail(std::error_code code, const std::string& what) {
    throw std::system_error(code, what);
}

// A path as it may stand in a message: invalid UTF-8 replaced, control
// characters written out.
std::string shown(const std::string& path) {
    return text::escape_controls(text::decode_utf8_lossy(path));
}

std::filesystem::path running_program() {
    if (auto program = overridden_program()) {
        return *program;
    }
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        fail(error, "Could not find the running program (/proc/self/exe)");
    }
    return program;
}

// The file of the running program, for comparing files: /proc/self/exe
// leads to it even when its path has gone (replaced by an upgrade).
std::filesystem::path program_file() {
    const auto program = overridden_program();
    return program ? *program : std::filesystem::path("/proc/self/exe");
}

// What keeps `program` out of an Exec value, if anything. A desktop entry is
// UTF-8 text and its values hold no control characters. A % is written %%
// by the rules, but GLib looks the program up before it reads %% as %, so
// GLib-based sessions would never start it.
void check_writable(const std::string& program) {
    if (text::decode_utf8_lossy(program) != program) {
        fail(std::make_error_code(std::errc::illegal_byte_sequence),
             "The program's path " + shown(program) + " is not UTF-8 and cannot stand in a desktop entry");
    }
    for (const char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            fail(std::make_error_code(std::errc::invalid_argument),
                 "The program's path " + shown(program) +
                     " holds a control character and cannot stand in a desktop entry");
        }
    }
    if (program.find('%') != std::string::npos) {
        fail(std::make_error_code(std::errc::invalid_argument),
             "The program's path " + shown(program) + " holds a % and cannot stand in a desktop entry");
    }
}

// The Exec value for `program` (checked by check_writable): as it is when it
// holds only plain characters, else one quoted argument with ", `, $ and the
// backslash escaped inside the quotes, and then every backslash doubled, as
// in any string value.
std::string exec_value(const std::string& program) {
    const bool plain = program.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-"
                           ",:@") == std::string::npos;
    if (plain) {
        return program;
    }
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// The installed entry with Exec naming `program`, so that the entry also
// starts a copy that is not on the PATH (a build folder).
std::string autostart_entry(const std::string& program) {
    std::istringstream lines{std::string(DESKTOP_ENTRY)};
    std::string entry;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Exec=", 0) == 0) {
            line = "Exec=" + exec_value(program);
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

// The keys of the main group, or nothing when a key appears twice there (an
// entry no desktop reads the same way).
std::optional<std::map<std::string, std::string>> main_group(const std::string& content) {
    std::istringstream in(content);
    std::map<std::string, std::string> keys;
    bool in_main_group = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (!text.empty() && text.front() == '[') {
            in_main_group = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!in_main_group || equals == std::string::npos || text.front() == '#') {
            continue;
        }
        const std::string key = trimmed(std::string_view(text).substr(0, equals));
        if (!keys.emplace(key, trimmed(std::string_view(text).substr(equals + 1))).second) {
            return std::nullopt;
        }
    }
    return keys;
}

// A string value as the desktop entry rules read it: \s, \n, \t, \r and a
// doubled backslash stand for their characters; any other backslash stays for
// the Exec rules.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += next;
        }
    }
    return out;
}

// The program an (unescaped) Exec value starts: its first argument, quoted
// or plain, with %% read as %. Nothing when that argument breaks the rules
// (an open quote, an unquoted reserved character, a field code).
std::optional<std::string> exec_program(std::string_view exec) {
    std::size_t i = exec.find_first_not_of(" \t");
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    std::string argument;
    if (exec[i] == '"') {
        for (++i;; ++i) {
            if (i == exec.size()) {
                return std::nullopt;
            }
            const char c = exec[i];
            if (c == '"') {
                break;
            }
            if (c == '\\' && i + 1 < exec.size() &&
                std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                argument += exec[++i];
            } else {
                argument += c;
            }
        }
        if (++i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
            return std::nullopt;
        }
    } else {
        const std::size_t end = exec.find_first_of(" \t", i);
        argument = std::string(exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        if (argument.find_first_of("\"'\\><~|&;$*?#()`") != std::string::npos) {
            return std::nullopt;
        }
    }
    std::string program;
    for (std::size_t k = 0; k < argument.size(); ++k) {
        if (argument[k] != '%') {
            program += argument[k];
        } else if (k + 1 < argument.size() && argument[k + 1] == '%') {
            program += '%';
            ++k;
        } else {
            return std::nullopt;
        }
    }
    return program;
}

// Where a command name without a folder is found, as the session's
// launcher looks it up on the PATH.
std::optional<std::filesystem::path> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the program named in an Exec value is this one: the same file,
// whether named by its path, through a link or by a name on the PATH.
bool starts_this_program(const std::string& program) {
    std::filesystem::path named(program);
    if (program.find('/') == std::string::npos) {
        const auto found = on_path(program);
        if (!found) {
            return false;
        }
        named = *found;
    } else if (!named.is_absolute()) {
        return false;
    }
    return same_file(named, program_file());
}

// An entry in the folder starts this program unless its main group hides it
// (Hidden=true) or the desktop's own switch turns it off.
bool entry_starts_this_program(const std::string& content) {
    const auto keys = main_group(content);
    if (!keys) {
        return false;
    }
    auto value = [&keys](const std::string& key) {
        const auto it = keys->find(key);
        return it == keys->end() ? std::string() : it->second;
    };
    if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") {
        return false;
    }
    const auto program = exec_program(unescaped(value("Exec")));
    return program && starts_this_program(*program);
}

// A link in the entry's place is removed, so the entry replaces the link
// instead of being written to wherever it points.
void remove_link_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail(std::error_code(errno, std::generic_category()), "Could not replace the link " + shown(path.string()));
    }
}

}  // namespace

bool is_enabled() {
    try {
        return entry_starts_this_program(read_regular_file(entry_path(), max_entry_bytes));
    } catch (const std::system_error&) {
        return false;  // absent, not a regular file, unreadable or far too large
    }
}

void set_enabled(bool enabled) {
    const std::filesystem::path path = entry_path();
    if (enabled) {
        const std::string program = running_program().string();
        check_writable(program);
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            fail(error, "Could not create the folder " + path.parent_path().string());
        }
        remove_link_at(path);
        try {
            replace_file_contents(path, autostart_entry(program));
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

}  // namespace brenvik::platform::autostart
