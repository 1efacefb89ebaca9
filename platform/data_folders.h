// Where the platform keeps machine-wide and per-user application data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brenvik::platform {

// The machine-wide data folder from ALLUSERSPROFILE, when set. An empty value
// counts as unset: it would otherwise name the current working folder.
std::optional<std::filesystem::path> machine_data_folder();

// Creates the machine-wide data folder `folder` (inside machine_data_folder())
// with any missing parents; throws std::filesystem::filesystem_error when it
// cannot. Windows: when this call is what creates `folder`, every account of
// the machine (BUILTIN\Users) gets Modify on it, inherited by everything it
// will hold, so that each account's saves and logs work there. That grant is
// best effort (a volume without access lists keeps the folder as made); a
// folder that was already there keeps its rights. Linux: the folder as the
// system's defaults make it.
void create_machine_data_folder(const std::filesystem::path& folder);

// The user's home folder ($HOME, else the account's home from the user
// database).
std::filesystem::path home_folder();

// The per-user application data folder for `app_name` (Linux:
// ~/.local/share/<app_name>; Windows: %USERPROFILE%\AppData\Local\<app_name>).
std::filesystem::path user_app_data_folder(const std::string& app_name);

}  // namespace brenvik::platform
