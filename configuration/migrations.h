// Rules that bring settings of older releases and deployments forward. They
// run inside every Config construction on the merged tree and report whether
// they changed it; the caller writes the file.
#pragma once

#include "configuration/config.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brenvik {

// Gateways no longer in service; a base URL naming one moves to the default.
inline constexpr std::array<std::string_view, 2> RETIRED_GATEWAY_HOSTS = {"wapi.brenvik-legacy.in",
                                                                          "gateway.oldwapp.net"};

// The deployment's session-key table, a JSON object of session name to API
// key, beside config.json. Brenvik reads it and never writes it.
inline constexpr std::string_view SESSION_KEY_TABLE_FILE = "session_keys.json";

using SessionKeyTable = std::unordered_map<std::string, std::string>;

// The table, or nothing when the file is absent (silently) or unreadable or
// malformed (one "Warning: " line, which never quotes the file's content).
std::optional<SessionKeyTable> read_session_key_table(const std::filesystem::path& file);

// A base URL containing a retired host name becomes the default one.
bool migrate_base_url(Json& tree);

// A listed session whose API key differs from the table's gets the table's key.
bool migrate_session_key(Json& tree, const SessionKeyTable& table);

// Folds the legacy `watch_directory` into the watch list and removes it.
// True when the legacy key was removed (the caller then writes the file).
bool migrate_legacy_watch_directory(Json& tree);

}  // namespace brenvik
