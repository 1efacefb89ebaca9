// The update check against the published manifest and the hand-off to a
// downloaded, signature-checked installer. Boxes go through util/dialogs.h.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenvik {

// What a found update leads to: Windows downloads, verifies and starts the
// installer; on Linux, where packages come from apt, the download page is
// opened in the browser and nothing is downloaded or started.
enum class UpdateHandoff { run_installer, open_download_page };

// Where and how the updater works; tests give their own values.
struct UpdaterSettings {
    std::string manifest_url;  // default UPDATE_CHECK_URL
    // Default: the per-user data folder + "Updates"; on Linux
    // ~/.local/share/Brenvik/Updates. Created with its parents when missing.
    std::filesystem::path download_folder;
    std::vector<std::string> accepted_publisher_keys;  // default: the built-in keys (minisign public key lines)
    // Windows: the Authenticode signers accepted (subject common name or SHA-1
    // thumbprint); empty accepts any signer whose chain the machine trusts.
    std::vector<std::string> accepted_authenticode_publishers;  // default: the built-in list
    // True when the keys are the build's stand-in: the check says once that
    // updates cannot be verified, and no installer is downloaded.
    bool keys_are_placeholders = false;                    // default: the build's
    UpdateHandoff handoff = UpdateHandoff::run_installer;  // default: the platform's
    std::string download_page_url;                         // default BRENVIK_DOWNLOAD_PAGE_URL
    // Opens an address in the browser; false when that failed. Default: the
    // desktop's browser, asked from the GUI thread.
    std::function<bool(const std::string& url)> open_download_page;
    // Trust anchors (a CA bundle file) used instead of the system's roots;
    // empty means the system's roots. Verification is never switched off.
    std::string ca_file;
    std::chrono::milliseconds manifest_timeout{10000};
    // Bounds the installer's connection set-up and each wait for its data.
    std::chrono::milliseconds download_timeout{30000};
};
UpdaterSettings default_updater_settings();
void set_updater_settings(const UpdaterSettings& settings);
UpdaterSettings updater_settings();

// The publisher keys built into the program (BRENVIK_UPDATE_PUBLIC_KEYS,
// BRENVIK_AUTHENTICODE_PUBLISHERS) and whether they are real ones.
const std::vector<std::string>& builtin_publisher_keys();
const std::vector<std::string>& builtin_authenticode_publishers();
bool builtin_keys_are_placeholders();
// The About box's line for a build without real keys.
inline constexpr char UNVERIFIABLE_UPDATES_NOTICE[] = "Updates cannot be verified: this build has no publisher keys.";

// The body of the update manifest is not JSON.
class UpdateManifestSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The two members of the update manifest that the check uses.
struct UpdateManifest {
    std::string latest_version;
    nlohmann::json download_url;  // as published; only needed when an update is offered
    // The download address; throws std::invalid_argument when it is not text.
    std::string download_url_text() const;
};

// Parses the manifest body. Nothing when "latest_version" or "download_url" is
// missing, null or empty. Throws UpdateManifestSyntaxError when the body is
// not JSON or nests deeper than MAX_JSON_DEPTH, std::invalid_argument when it is not an object or its
// "latest_version" is not text.
std::optional<UpdateManifest> parse_update_manifest(const std::string& body);

void check_for_updates(bool silent = false);
void download_and_install_update(const std::string& url);

// Version helpers: whole-number components, missing ones count as 0.
std::vector<unsigned long long> parse_version(const std::string& text);  // throws std::invalid_argument
bool is_newer_version(const std::string& candidate, const std::string& current);
std::string normal_version(const std::string& text);

// The local file name for an installer URL: the text after its last "/".
// Throws std::invalid_argument when that text could name anything but a file
// inside the download folder (empty, ".", "..", a path separator, a NUL).
std::string installer_file_name(const std::string& url);

// Starts a check on a new background thread that does not keep the process alive.
void start_update_check_thread(bool silent);

}  // namespace brenvik
