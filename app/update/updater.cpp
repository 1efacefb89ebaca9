/*
 * Looks for a newer release, asks the person and then either opens the download page or downloads,
 * verifies and starts the installer. A check runs from start_update_check_thread through
 * check_for_updates to run_check; a yes to the installer question goes on in
 * download_and_install_update on a second detached thread. There the order matters: the file is
 * written and closed, then its signature is judged, and only then is it started. Failures travel
 * as exceptions to these two functions, which log them and show a box, the check only when it is
 * not silent. Settings are shared under a mutex and used as copies.
 */
#include "app/update/updater.h"

#include "app/base/log.h"
#include "app/base/program_state.h"
#include "app/update/download_page.h"
#include "brenvik/build_config.h"
#include "brenvik/release_keys.h"
#include "platform/c_file.h"
#include "platform/data_folders.h"
#include "platform/process_launcher.h"
#include "platform/signature_check.h"
#include "platform/update_handoff.h"
#include "util/bounded_json.h"
#include "util/dialogs.h"
#include "util/http_client.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace brenvik {
namespace {

using Json = nlohmann::json;

// The installer is written in pieces of at most this size.
constexpr std::size_t write_chunk_size = 8192;
// A manifest is two short members; a minisign signature a few hundred bytes.
constexpr std::size_t max_manifest_bytes = 64 * 1024;
constexpr std::size_t max_signature_bytes = 64 * 1024;

// The publisher's keys, set when the program is built
// (cmake/BrenvikReleaseKeys.cmake). The secret keys stay with the publisher.
const std::vector<std::string> publisher_keys = BRENVIK_UPDATE_PUBLIC_KEYS;
const std::vector<std::string> authenticode_publishers = BRENVIK_AUTHENTICODE_PUBLISHERS;

constexpr char unverifiable_warning[] =
    "Updater Warning: This build has no publisher keys; updates cannot be verified.";
std::atomic<bool> unverifiable_logged{false};

// The three classes of a failed check, caught in this order.
struct NetworkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct ManifestParseFailure : std::runtime_error {
    ManifestParseFailure(const std::string& what, std::string raw) : std::runtime_error(what), body(std::move(raw)) {}
    std::string body;
};

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}
// Empty until set_updater_settings is called. It hands out a reference, so the caller must hold
// settings_mutex() for as long as it uses it.
std::optional<UpdaterSettings>& installed_settings() {
    static std::optional<UpdaterSettings> s;
    return s;
}

// A box must never turn a handled failure into one that leaves the thread.
template <typename Show>
void show_quietly(Show&& show) {
    try {
        show(*dialogs());
    } catch (...) {
        log::error("Updater Error: a message box could not be shown.", log::trace_of_current_exception());
    }
}

// Absent, null and empty members count as missing and make the manifest incomplete. false and 0 do
// not: they are left to text_member, which refuses them as not text.
bool is_missing(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    if (it == manifest.end() || it->is_null()) {
        return true;
    }
    return (it->is_string() && it->get_ref<const std::string&>().empty()) || (it->is_array() && it->empty()) ||
           (it->is_object() && it->empty());
}

std::string text_member(const Json& value, const char* key) {
    if (!value.is_string()) {
        // The replace handler keeps dump() from throwing on bytes that are not UTF-8, which would
        // hide this message.
        throw std::invalid_argument(std::string("the update information's \"") + key + "\" is not text: " +
                                    text::cut_for_log(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
    return value.get<std::string>();
}

// Sorts the failures for check_for_updates: a failed transfer becomes NetworkFailure, unreadable
// JSON ManifestParseFailure. Other exceptions, such as the one for JSON that is not an object,
// pass through to the general handler. An incomplete manifest is no exception but an empty result.
std::optional<UpdateManifest> fetch_manifest(const UpdaterSettings& settings) {
    http::Request request;
    request.url = settings.manifest_url;
    request.timeout = settings.manifest_timeout;
    request.https_only = true;
    request.decode_content = true;
    request.ca_file = settings.ca_file;
    request.max_body_bytes = max_manifest_bytes;
    const auto response = http::perform(request);
    if (!response.ok()) {
        throw NetworkFailure(text::cut_for_log(response.error));
    }
    std::string body = response.text();
    try {
        return parse_update_manifest(body);
    } catch (const UpdateManifestSyntaxError& e) {
        throw ManifestParseFailure(e.what(), std::move(body));
    }
}

// A Linux user gets the release from apt or the download page: the page is
// the build's own address, never one the manifest names.
void offer_download_page(const UpdaterSettings& settings, const std::string& shown) {
    const bool accepted =
        dialogs()->ask_yes_no("Update Available", "A new version " + shown +
                                                      " is available (current: " + normal_version(CURRENT_APP_VERSION) +
                                                      ").\n" + "Would you like to open the download page now?");
    if (!accepted) {
        return;
    }
    log::info("Opening the download page: " + settings.download_page_url);
    const auto& open = settings.open_download_page ? settings.open_download_page : open_in_browser;
    if (!open(settings.download_page_url)) {
        log::error("Updater Error: The download page could not be opened: " + settings.download_page_url);
        // Shown in a silent check too, since the person has just said yes to the page.
        show_quietly([&](Dialogs& d) {
            d.show_error("Updater Error", "Failed to open the download page: " + settings.download_page_url);
        });
    }
}

// The thread is detached and may outlive the caller, so it holds its own copy of the address. An
// exception that left the thread's function would end the program, hence the catch-all around a
// function that already reports its failures.
void start_download_thread(const std::string& url) {
    std::thread([url] {
        try {
            download_and_install_update(url);
        } catch (...) {
        }
    }).detach();
}

// A box or question that fails here is a failure of the unexpected class, so
// none of them is quieted; only the boxes of the failure handlers are.
void run_check(bool silent) {
    // One copy serves the whole check; settings installed meanwhile count from the next call. The
    // download thread fetches its own copy.
    const auto settings = updater_settings();
    // exchange returns the old value, so the warning is logged by the first such check of the
    // process and not again. The check itself goes on: without keys only the download is refused.
    if (settings.keys_are_placeholders && !unverifiable_logged.exchange(true)) {
        log::warning(unverifiable_warning);
    }
    const auto manifest = fetch_manifest(settings);
    if (!manifest) {
        log::warning("Updater Warning: Update check response missing 'latest_version' or 'download_url'.");
        if (!silent) {
            dialogs()->show_warning("Update Check", "Update information is incomplete.");
        }
        return;
    }
    const std::string& latest = manifest->latest_version;
    if (!is_newer_version(latest, CURRENT_APP_VERSION)) {
        if (!silent) {
            log::info("Application is already up to date.");
            dialogs()->show_info("Update", "Your application is already up to date.");
        }
        return;
    }
    const std::string shown = normal_version(latest);
    if (settings.handoff == UpdateHandoff::open_download_page) {
        log::info("New update available: " + shown);
        offer_download_page(settings, shown);
        return;
    }
    // Read before the question, so an address that is not text fails the check before the person
    // is asked to install anything.
    const std::string download_url = manifest->download_url_text();
    log::info("New update available: " + shown);
    const bool accepted =
        dialogs()->ask_yes_no("Update Available", "A new version " + shown +
                                                      " is available (current: " + normal_version(CURRENT_APP_VERSION) +
                                                      ").\n" + "Would you like to download and install it now?");
    if (accepted) {
        start_download_thread(download_url);
    }
}

void fail_check(bool silent, const log::Lines& line, const std::string& box, const std::string& trace) {
    log::error(line, trace);
    if (!silent) {
        show_quietly([&](Dialogs& d) { d.show_error("Update Error", box); });
    }
}

// Streams the body of `url` into `path`, each write at most write_chunk_size bytes.
// The installer file is created only once the answer is known to be good
// (an error page never lands in it), then written as the body arrives.
void download_to(const std::string& url, const std::filesystem::path& path, const UpdaterSettings& settings) {
    // 0 in write_error means no failure so far. The first errno is kept here because later calls,
    // fclose among them, may change it.
    std::FILE* out = nullptr;
    int write_error = 0;
    auto open_file = [&] {
        out = platform::open_c_file(path, "wb");
        if (!out) {
            write_error = errno ? errno : EIO;
        }
        return out != nullptr;
    };
    http::Request request;
    request.url = url;
    request.timeout = settings.download_timeout;
    request.https_only = true;
    request.decode_content = true;
    request.ca_file = settings.ca_file;
    request.max_body_bytes = std::nullopt;  // streamed to the file, never held
    // write_error is set before each return of false, so a body refused here is reported below as
    // a write failure, whatever the response says of it.
    request.on_body_chunk = [&](std::string_view chunk) {
        if (!out && !open_file()) {
            return false;
        }
        while (!chunk.empty()) {
            // A chunk of 20000 bytes is written as 8192, 8192 and 3616.
            const auto piece = chunk.substr(0, write_chunk_size);
            if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
                write_error = errno ? errno : EIO;
                return false;
            }
            chunk.remove_prefix(piece.size());
        }
        return true;
    };
    const auto response = http::perform(request);
    if (response.ok() && !out && write_error == 0) {
        open_file();  // an empty installer: still create the file
    }
    // fclose stands before the write_error test so that the file is closed after a failed write
    // too. It flushes what stdio still holds, so a full disk may show only here; an earlier error
    // is kept.
    if (out && std::fclose(out) != 0 && write_error == 0) {
        write_error = errno ? errno : EIO;
    }
    // Looked at before the response: stopping the transfer over a write error may make the
    // response a failure as well, and the disk is then the cause to name.
    if (write_error != 0) {
        throw std::system_error(write_error, std::generic_category(), "cannot write " + path.string());
    }
    if (!response.ok()) {
        throw std::runtime_error(response.error);
    }
}

// Returns only when the signature is accepted; one that cannot be fetched and one that is refused
// both end in the throw below. The file at `path` is what gets checked, so download_to must have
// finished and closed it. For an installer address ending in setup.exe, the signature is asked for
// at the same address ending in setup.exe.minisig.
void verify_installer(const std::string& url, const std::filesystem::path& path, const UpdaterSettings& settings) {
    http::Request request;
    request.url = url + ".minisig";
    request.timeout = settings.download_timeout;
    request.https_only = true;
    request.ca_file = settings.ca_file;
    request.max_body_bytes = max_signature_bytes;
    const auto response = http::perform(request);
    std::string reason;
    if (!response.ok()) {
        reason = "its signature could not be fetched (" + text::cut_for_log(response.error) + ")";
    } else {
        const auto verdict = platform::verify_publisher_signature(path, response.body, settings.accepted_publisher_keys,
                                                                  settings.accepted_authenticode_publishers);
        if (verdict.accepted) {
            return;
        }
        reason = verdict.reason;
    }
    throw std::runtime_error("the installer's publisher signature was refused: " + reason);
}

}  // namespace

std::string UpdateManifest::download_url_text() const {
    return text_member(download_url, "download_url");
}

// Keeps three bad outcomes apart: UpdateManifestSyntaxError for text that is not JSON or is nested
// too deep, std::invalid_argument for JSON of the wrong shape, and an empty result for a missing
// or empty member.
std::optional<UpdateManifest> parse_update_manifest(const std::string& body) {
    Json manifest;
    // The reader's message may quote a long token of the body.
    try {
        manifest = parse_json_bounded<Json>(body);
    } catch (const Json::exception& e) {
        throw UpdateManifestSyntaxError(text::cut_for_log(e.what()));
    } catch (const JsonTooDeep& e) {
        throw UpdateManifestSyntaxError(e.what());
    }
    // Must come before is_missing: find() on an array gives end(), so a manifest of [] would pass
    // as merely incomplete.
    if (!manifest.is_object()) {
        throw std::invalid_argument(std::string("the update information is a JSON ") + manifest.type_name() +
                                    ", not an object");
    }
    if (is_missing(manifest, "latest_version") || is_missing(manifest, "download_url")) {
        return std::nullopt;
    }
    UpdateManifest parsed;
    parsed.latest_version = text_member(manifest.at("latest_version"), "latest_version");
    parsed.download_url = manifest.at("download_url");
    return parsed;
}

const std::vector<std::string>& builtin_publisher_keys() {
    return publisher_keys;
}

const std::vector<std::string>& builtin_authenticode_publishers() {
    return authenticode_publishers;
}

bool builtin_keys_are_placeholders() {
    return BRENVIK_UPDATE_KEYS_REAL == 0;
}

UpdaterSettings default_updater_settings() {
    UpdaterSettings settings;
    settings.manifest_url = UPDATE_CHECK_URL;
    settings.download_folder = platform::user_app_data_folder("Brenvik") / "Updates";
    settings.accepted_publisher_keys = publisher_keys;
    settings.accepted_authenticode_publishers = authenticode_publishers;
    settings.keys_are_placeholders = builtin_keys_are_placeholders();
    settings.handoff =
        platform::runs_downloaded_installers() ? UpdateHandoff::run_installer : UpdateHandoff::open_download_page;
    settings.download_page_url = BRENVIK_DOWNLOAD_PAGE_URL;
    return settings;
}

void set_updater_settings(const UpdaterSettings& settings) {
    std::lock_guard lock(settings_mutex());
    installed_settings() = settings;
}

UpdaterSettings updater_settings() {
    {
        // The inner block ends the lock before the defaults are built, so the folder and platform
        // calls run without it. The settings leave as a copy, made while the lock is held.
        std::lock_guard lock(settings_mutex());
        if (installed_settings()) {
            return *installed_settings();
        }
    }
    return default_updater_settings();
}

std::string installer_file_name(const std::string& url) {
    const auto slash = url.rfind('/');
    const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    // Refuses names that name no file or would lead out of the download folder: an address ending
    // in "/" gives an empty name, and ".." means the folder above. The length 3 is needed because
    // the literal holds a NUL, at which the string would otherwise end.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        throw std::invalid_argument("the download address gives no usable file name: '" + name + "'");
    }
    return name;
}

// The handlers go from the special to the general: the first two classes derive from
// std::runtime_error, so a std::exception handler placed above them would take their failures.
void check_for_updates(bool silent) {
    log::info("Checking for updates...");
    try {
        run_check(silent);
    } catch (const NetworkFailure& e) {
        fail_check(silent,
                   {{std::string("Updater Error: Failed to fetch update info (network/server issue): ") + e.what()}},
                   std::string("Failed to check for updates: Network or server issue.\nDetails: ") + e.what(),
                   log::trace_of(e));
    } catch (const ManifestParseFailure& e) {
        fail_check(silent,
                   {{"Updater Error: Failed to parse update info JSON. Raw response: '" +
                         text::first_chars(e.body, 200) + "...'",
                     std::string("Error: ") + e.what()}},
                   std::string("Failed to parse update information.\nPlease check the update URL content.\nDetails: ") +
                       e.what(),
                   log::trace_of(e));
    } catch (const std::exception& e) {
        fail_check(silent,
                   {{std::string("Updater Error: An unexpected error occurred during update check: ") + e.what()}},
                   std::string("An unexpected error occurred during update check: ") + e.what(), log::trace_of(e));
    } catch (...) {
        fail_check(silent, {{"Updater Error: An unexpected error occurred during update check: unknown failure"}},
                   "An unexpected error occurred during update check: unknown failure",
                   log::trace_of_current_exception());
    }
}

void download_and_install_update(const std::string& url) {
    std::string failure;
    std::string trace;
    try {
        const auto settings = updater_settings();
        // Tested before anything is fetched or written, since no installer could pass the
        // verification in the end.
        if (settings.keys_are_placeholders) {
            throw std::runtime_error("this build has no publisher keys, so no installer can be verified");
        }
        std::filesystem::create_directories(settings.download_folder);
        const auto path = settings.download_folder / to_path(installer_file_name(url));
        log::info("Downloading update to: " + path.string());
        download_to(url, path, settings);
        // Throws unless the signature is accepted, which skips the permission, the start and the
        // exit request below. Nothing that starts the file may be moved above this call.
        verify_installer(url, path, settings);
        log::info("Update downloaded. Starting installer: " + path.string());
        std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        platform::start_detached(path);
        // Asked for only after the start went through: if start_detached throws, the program stays
        // open and shows the error.
        program_state::request_exit(0);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
        trace = log::trace_of(e);
    } catch (...) {
        failure = "unknown failure";
        trace = log::trace_of_current_exception();
    }
    log::critical("Update download or installation failed: " + failure, trace);
    show_quietly(
        [&](Dialogs& d) { d.show_error("Updater Error", "Failed to download or install update: " + failure); });
}

void start_update_check_thread(bool silent) {
    try {
        // Two layers: the outer handler takes the std::system_error thrown when no thread can be
        // created, the inner one keeps an exception from leaving the thread, which would end the
        // program.
        std::thread([silent] {
            try {
                check_for_updates(silent);
            } catch (...) {
            }
        }).detach();
    } catch (const std::exception& e) {
        log::error(std::string("Updater Error: An unexpected error occurred during update check: ") + e.what(),
                   log::trace_of(e));
    }
}

}  // namespace brenvik
