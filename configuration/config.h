// A fresh view of config.json merged over the built-in defaults. Every
// construction merges the file as it stands now over the defaults and
// migrates it; it writes the file back only when that changes its bytes. The
// file's bytes are kept process-wide and read again only when its identity,
// size or modification time changed. One process-wide re-entrant lock is held
// by a construction from its read to its last write and by every write.
#pragma once

#include "platform/regular_file.h"
#include "util/json.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

class Config {
public:
    // Throws std::filesystem::filesystem_error when the configuration folder
    // cannot be created.
    explicit Config(std::string app_name = "Brenvik");

    // The value at the key path, of whatever JSON type, or `default_value`
    // (no value when not given). A missing member and a stored empty object
    // both give the default.
    std::optional<Json> get(std::initializer_list<std::string_view> keys,
                            std::optional<Json> default_value = std::nullopt) const;

    // The value as text for callers that need text: a stored text itself,
    // `default_value` when get() gives no value or null, and any other JSON value
    // in its compact JSON form (so a stored number never crashes a caller).
    std::string get_text(std::initializer_list<std::string_view> keys, std::string_view default_value = "") const;

    // Stores the value and writes the file at once. Intermediate keys that
    // are missing or not objects become empty objects in place. At least one
    // key is required (std::invalid_argument otherwise).
    void set(std::initializer_list<std::string_view> keys, Json value);

    // Writes the whole tree; never fails towards the caller.
    void save_config();

    // The system's description of why the latest write of this object failed;
    // no value when it succeeded. A caller that must tell the operator reads it
    // after its last write.
    const std::optional<std::string>& last_save_error() const { return last_save_error_; }

    const std::filesystem::path& config_dir() const { return config_dir_; }
    const std::filesystem::path& path() const { return path_; }
    const Json& tree() const { return config_; }

private:
    // The protected text of the API key as it stands in the file, with the
    // clear key it opens to; no clear key when this machine cannot open it.
    struct StoredKey {
        std::string protected_text;
        std::optional<std::string> clear;
    };

    Json _get_default_config_structure() const;
    void _load_config();
    static Json _merge_configs(const Json& defaults, const Json& stored);
    bool _migrate_api_key();
    bool _migrate_legacy_watch_directory();

    // The stored tree with the API key opened, from the kept snapshot when the
    // file has not changed since it was read.
    Json _stored_config();
    Json _read_stored_config();
    bool _file_changed_since_read() const;
    void _keep_malformed_copy();
    void _open_protected_key(Json& stored);
    std::string _protected_form(const std::string& clear);
    std::string _file_text();

    std::string app_name_;
    std::filesystem::path config_dir_;
    std::filesystem::path path_;
    Json _default_config;
    Json config_;
    std::optional<StoredKey> stored_key_;
    std::optional<std::string> last_save_error_;
    // The bytes of config.json as this object last read or wrote them; none
    // when the file was absent, unreadable or malformed.
    std::optional<std::string> on_disk_;
    std::optional<platform::FileIdentity> read_identity_;
};

}  // namespace brenvik
