/*
 * Locates data folders from the environment, where an empty variable counts as unset.
 */
#include "platform/data_folders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace brenvik::platform {

std::optional<std::filesystem::path> machine_data_folder() {
    const char* value = std::getenv("ALLUSERSPROFILE");
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

void create_machine_data_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
}

std::filesystem::path home_folder() {
    // HOME is asked before the password database, so changing it also moves what
    // user_app_data_folder returns.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    // With neither source, user_app_data_folder still gets an absolute base: "app" becomes
    // /.local/share/app.
    return "/";
}

std::filesystem::path user_app_data_folder(const std::string& app_name) {
    return home_folder() / ".local" / "share" / app_name;
}

}  // namespace brenvik::platform
