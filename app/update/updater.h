// The update check against the published manifest and the hand-off to a
// downloaded, signature-checked installer. Boxes go through util/dialogs.h.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brenvik {

// Where and how the updater works; tests give their own values.
struct UpdaterSettings {
    std::string manifest_url;                     // default UPDATE_CHECK_URL
    std::filesystem::path download_folder;        // default: per-user data folder + "Updates"
    std::vector<std::string> accepted_publisher_keys;  // default: the built-in keys
    std::string ca_file;                          // tests only: trust anchor instead of the system roots
    bool https_only = true;
};
UpdaterSettings default_updater_settings();
void set_updater_settings(const UpdaterSettings& settings);
UpdaterSettings updater_settings();

void check_for_updates(bool silent = false);
void download_and_install_update(const std::string& url);

// Version helpers: whole-number components, missing ones count as 0.
std::vector<unsigned long long> parse_version(const std::string& text);  // throws std::invalid_argument
bool is_newer_version(const std::string& candidate, const std::string& current);
std::string normal_version(const std::string& text);

// Starts a check on a new background thread that does not keep the process alive.
void start_update_check_thread(bool silent);

}  // namespace brenvik
