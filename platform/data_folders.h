// Where the platform keeps machine-wide and per-user application data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brenvik::platform {

// The machine-wide data folder from ALLUSERSPROFILE, when set. An empty value
// counts as unset: it would otherwise name the current working folder.
std::optional<std::filesystem::path> machine_data_folder();

// The user's home folder ($HOME, else the account's home from the user
// database).
std::filesystem::path home_folder();

// The per-user application data folder for `app_name` (Linux:
// ~/.local/share/<app_name>; Windows: %USERPROFILE%\AppData\Local\<app_name>).
std::filesystem::path user_app_data_folder(const std::string& app_name);

}  // namespace brenvik::platform
