#include "configuration/config.h"

#include "configuration/config_tree.h"
#include "configuration/default_config.h"
#include "configuration/json_writer.h"
#include "configuration/migrations.h"
#include "configuration/text_file.h"
#include "platform/data_folders.h"
#include "platform/file_replace.h"
#include "platform/secret_protection.h"
#include "util/stdout_notice.h"
#include "util/utf8_path.h"

#include <QDateTime>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace brenvik {
namespace {

// Serialises every access to config.json in this process. Re-entrant because
// the writes inside a construction take it again.
std::recursive_mutex& store_lock() {
    static std::recursive_mutex lock;
    return lock;
}

bool is_empty_object(const Json& value) {
    return value.is_object() && value.empty();
}

const Json& empty_object() {
    static const Json empty = Json::object();
    return empty;
}

// config.json as the process last read it, kept while the file's identity,
// size and modification time stay: a construction then neither reads nor
// parses it again. Guarded by the store lock.
struct StoreSnapshot {
    std::filesystem::path path;
    platform::FileIdentity identity;
    std::string bytes;
    Json stored;  // as parsed, the API key opened
    // The protected key as it stands and the clear key it opened to.
    std::optional<std::pair<std::string, std::optional<std::string>>> key;
    // Whether a construction from these bytes found nothing to change.
    bool settled = false;
};

std::optional<StoreSnapshot>& store_snapshot() {
    static std::optional<StoreSnapshot> snapshot;
    return snapshot;
}

// The session-key table the same way, by its file's identity.
struct TableSnapshot {
    std::filesystem::path path;
    platform::FileIdentity identity;
    std::optional<SessionKeyTable> table;
};

std::optional<TableSnapshot>& table_snapshot() {
    static std::optional<TableSnapshot> snapshot;
    return snapshot;
}

std::optional<SessionKeyTable> session_key_table(const std::filesystem::path& file) {
    const std::optional<platform::FileIdentity> now = platform::identity_at(file);
    if (!now) {
        return std::nullopt;  // absent: no table, silently
    }
    auto& kept = table_snapshot();
    if (!kept || kept->path != file || !(kept->identity == *now)) {
        kept = TableSnapshot{file, *now, read_session_key_table(file)};
        // Changed while it was read: read again next time.
        if (platform::identity_at(file) != now) {
            std::optional<SessionKeyTable> table = std::move(kept->table);
            kept.reset();
            return table;
        }
    }
    return kept->table;
}

// A construction whose file changed under it between its read and its write
// reads it again, so that a person's edit in between is not written over;
// after this many tries it writes what it has.
constexpr int LOAD_TRIES = 3;

}  // namespace

Config::Config(std::string app_name) : app_name_(std::move(app_name)) {
    if (auto machine_folder = platform::machine_data_folder()) {
        config_dir_ = *machine_folder / app_name_;
        platform::create_machine_data_folder(config_dir_);
    } else {
        config_dir_ = platform::home_folder() / ".config" / app_name_;
        print_notice("Warning: ALLUSERSPROFILE not found, falling back to " + config_dir_.string());
        std::filesystem::create_directories(config_dir_);
    }
    path_ = config_dir_ / "config.json";
    config_ = Json::object();
    _default_config = _get_default_config_structure();
    _load_config();
}

Json Config::_get_default_config_structure() const {
    return default_config_tree();
}

void Config::_load_config() {
    std::lock_guard lock(store_lock());
    for (int attempt = 1;; ++attempt) {
        config_ = _merge_configs(_default_config, _stored_config());
        const bool migrated_key = _migrate_api_key();
        const bool migrated = _migrate_legacy_watch_directory() || migrated_key;
        auto& snapshot = store_snapshot();
        if (!migrated && on_disk_ && snapshot && snapshot->settled) {
            return;  // the same bytes as a construction that changed nothing
        }
        if (on_disk_ && _file_text() == *on_disk_) {
            if (snapshot && snapshot->path == path_ && read_identity_ && snapshot->identity == *read_identity_) {
                snapshot->settled = true;
            }
            return;
        }
        if (attempt < LOAD_TRIES && _file_changed_since_read()) {
            continue;
        }
        save_config();
        return;
    }
}

// Whether config.json is no longer what this object read (or found absent).
bool Config::_file_changed_since_read() const {
    return platform::identity_at(path_) != read_identity_;
}

Json Config::_stored_config() {
    stored_key_.reset();
    on_disk_.reset();
    read_identity_ = platform::identity_at(path_);
    auto& snapshot = store_snapshot();
    if (snapshot && snapshot->path == path_ && read_identity_ && snapshot->identity == *read_identity_) {
        on_disk_ = snapshot->bytes;
        if (snapshot->key) {
            stored_key_ = StoredKey{snapshot->key->first, snapshot->key->second};
        }
        return snapshot->stored;
    }
    snapshot.reset();
    Json stored = _read_stored_config();
    _open_protected_key(stored);
    if (snapshot) {
        snapshot->stored = stored;
        if (stored_key_) {
            snapshot->key.emplace(stored_key_->protected_text, stored_key_->clear);
        }
    }
    return stored;
}

Json Config::_read_stored_config() {
    const TextFileRead read = read_text_file(path_);
    switch (read.outcome) {
        case TextFileRead::Outcome::absent:
            print_notice("Info: config.json not found at " + path_.string() + ". Creating a default config.");
            return Json::object();
        case TextFileRead::Outcome::failed:
            print_notice("Error reading config.json from " + path_.string() + ": " + read.error +
                         ". Will use default config and attempt to save.");
            return Json::object();
        case TextFileRead::Outcome::read:
            break;
    }
    std::optional<Json> parsed = parse_stored_config(read.bytes);
    // A top level that is not an object is treated like a malformed file
    // rather than merged into nothing.
    if (!parsed) {
        print_notice("Warning: config.json at " + path_.string() +
                     " is empty or malformed. Will use default config and attempt to save.");
        _keep_malformed_copy();
        return Json::object();
    }
    print_notice("Info: Loaded config.json from " + path_.string());
    on_disk_ = read.bytes;
    // Kept only when the file stood still while it was read.
    const std::optional<platform::FileIdentity> after = platform::identity_at(path_);
    if (read_identity_ && after == read_identity_) {
        store_snapshot() = StoreSnapshot{path_, *read_identity_, read.bytes, Json(), std::nullopt, false};
    }
    return std::move(*parsed);
}

// The final write replaces a malformed file; a copy keeps a person's hand edit.
void Config::_keep_malformed_copy() {
    const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    const std::string base = path_to_utf8(path_) + ".malformed-" + stamp;
    std::error_code ec;
    for (int n = 0; n < 100; ++n) {
        const std::filesystem::path copy = to_path(n == 0 ? base : base + "-" + std::to_string(n));
        if (std::filesystem::copy_file(path_, copy, std::filesystem::copy_options::none, ec)) {
            print_notice("Info: Kept the malformed config.json as " + copy.string());
            return;
        }
        if (ec != std::errc::file_exists) {
            break;
        }
    }
    print_notice("Warning: Could not keep a copy of the malformed config.json: " + ec.message());
}

void Config::_open_protected_key(Json& stored) {
    const auto section = stored.find("whatsapp");
    if (section == stored.end() || !section->is_object()) {
        return;
    }
    const auto key = section->find("api_key");
    if (key == section->end() || !key->is_string() ||
        !platform::is_protected_secret(key->get_ref<const std::string&>())) {
        return;
    }
    std::string protected_text = key->get<std::string>();
    std::optional<std::string> clear = platform::unprotect_secret(protected_text);
    if (!clear) {
        print_notice("Warning: The API key in " + path_.string() +
                     " was protected on another machine and cannot be opened here. Enter the API key again.");
    }
    *key = clear.value_or("");
    stored_key_ = StoredKey{std::move(protected_text), std::move(clear)};
}

Json Config::_merge_configs(const Json& defaults, const Json& stored) {
    return merge_configs(defaults, stored);
}

bool Config::_migrate_api_key() {
    bool changed = migrate_base_url(config_);
    if (const auto table = session_key_table(config_dir_ / SESSION_KEY_TABLE_FILE)) {
        changed = migrate_session_key(config_, *table) || changed;
    }
    if (changed) {
        save_config();
    }
    return changed;
}

bool Config::_migrate_legacy_watch_directory() {
    if (migrate_legacy_watch_directory(config_)) {
        save_config();
        return true;
    }
    return false;
}

std::optional<Json> Config::get(std::initializer_list<std::string_view> keys, std::optional<Json> default_value) const {
    const Json* current = &config_;
    for (const auto key : keys) {
        if (!current->is_object()) {
            return default_value;
        }
        const auto member = current->find(std::string(key));
        current = member == current->end() ? &empty_object() : &*member;
    }
    if (keys.size() == 2 && keys.begin()[0] == "directory" && keys.begin()[1] == "watch_directories" &&
        is_empty_object(*current)) {
        const auto section = config_.find("directory");
        if (section == config_.end() || !section->is_object()) {
            return default_value;
        }
        const auto legacy = section->find("watch_directory");
        if (legacy == section->end()) {
            return default_value;
        }
        current = &*legacy;
    }
    if (is_empty_object(*current)) {
        return default_value;
    }
    return *current;
}

std::string Config::get_text(std::initializer_list<std::string_view> keys, std::string_view default_value) const {
    const std::optional<Json> value = get(keys);
    if (!value || value->is_null()) {
        return std::string(default_value);
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Config::set(std::initializer_list<std::string_view> keys, Json value) {
    if (keys.size() == 0) {
        throw std::invalid_argument("Config::set needs at least one key");
    }
    Json* current = &config_;
    const auto last = keys.end() - 1;
    for (auto key = keys.begin(); key != last; ++key) {
        Json& member = (*current)[std::string(*key)];
        if (!member.is_object()) {
            member = Json::object();
        }
        current = &member;
    }
    (*current)[std::string(*last)] = std::move(value);
    save_config();
}

void Config::save_config() {
    std::lock_guard lock(store_lock());
    try {
        std::string text = _file_text();
        // The kept bytes are no longer the file's; the next construction reads it.
        store_snapshot().reset();
        platform::replace_file_contents(path_, text);
        on_disk_ = std::move(text);
        read_identity_ = platform::identity_at(path_);
        last_save_error_.reset();
        print_notice("Info: Configuration saved to " + path_.string());
    } catch (const std::system_error& e) {
        last_save_error_ = e.code().message();
    } catch (const std::exception& e) {
        last_save_error_ = e.what();
    }
    if (last_save_error_) {
        print_notice("Error saving configuration to " + path_.string() + ": " + *last_save_error_);
    }
}

// The text in the file: the tree as it is, with the API key in protected form.
std::string Config::_file_text() {
    const auto section = config_.find("whatsapp");
    if (section == config_.end() || !section->is_object()) {
        return write_config_json(config_);
    }
    const auto key = section->find("api_key");
    if (key == section->end() || !key->is_string()) {
        return write_config_json(config_);
    }
    std::string in_file = _protected_form(key->get<std::string>());
    if (in_file == key->get_ref<const std::string&>()) {
        return write_config_json(config_);
    }
    Json copy = config_;
    copy["whatsapp"]["api_key"] = std::move(in_file);
    return write_config_json(copy);
}

// An empty key is written as empty text, except that a protected key this
// machine could not open is written back unchanged until a new key is set.
// The text read from the file is reused while the key is unchanged, so a file
// that needs no change is written back byte for byte.
std::string Config::_protected_form(const std::string& clear) {
    if (clear.empty()) {
        return stored_key_ && !stored_key_->clear ? stored_key_->protected_text : std::string();
    }
    if (stored_key_ && stored_key_->clear == clear) {
        return stored_key_->protected_text;
    }
    std::string protected_text = platform::protect_secret(clear);
    stored_key_ = StoredKey{protected_text, clear};
    return protected_text;
}

}  // namespace brenvik
