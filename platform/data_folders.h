// Where the platform keeps machine-wide and per-user application data.
#pragma once

#include <filesystem>
#include <optional>

namespace brenvik::platform {

// The machine-wide data folder from ALLUSERSPROFILE, when set.
std::optional<std::filesystem::path> machine_data_folder();

// The user's home folder.
std::filesystem::path home_folder();

// The per-user application data folder for `app_name` (Linux:
// ~/.local/share/<app_name>; Windows: %USERPROFILE%\AppData\Local\<app_name>).
std::filesystem::path user_app_data_folder(const std::string& app_name);

}  // namespace brenvik::platform
