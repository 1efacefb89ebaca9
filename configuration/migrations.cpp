/*
 * Edits the settings tree in place: a retired gateway URL gives way to the default, a session
 * takes its API key from the deployment's table, and the legacy folder joins the watch list.
 * read_session_key_table loads that table from disk, and migrate_session_key looks the configured
 * session up in it. Each migration returns true when it changed the tree and false when it left it
 * alone; none of them writes a file.
 */
#include "configuration/migrations.h"

#include "configuration/default_config.h"
#include "configuration/text_file.h"
#include "util/bounded_json.h"
#include "util/stdout_notice.h"

namespace brenvik {
namespace {

// A member of the whatsapp section as text; missing or not text counts as
// empty text.
std::string whatsapp_text(const Json& tree, const char* key) {
    const auto section = tree.find("whatsapp");
    if (section == tree.end() || !section->is_object()) {
        return {};
    }
    const auto member = section->find(key);
    if (member == section->end() || !member->is_string()) {
        return {};
    }
    return member->get<std::string>();
}

void warn_unusable_table(const std::filesystem::path& file, const std::string& reason) {
    print_notice("Warning: Session key table " + file.string() + " is unreadable or malformed (" + reason +
                 "). No API key migrated.");
}

// Compares whole entries between semicolons, so "/in" is not found in "/inbox;/out", where a plain
// substring search would match. An empty list counts as one empty entry.
bool contains_entry(std::string_view list, std::string_view entry) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(';', start);
        if (list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == entry) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        // After a trailing semicolon this equals the list's length, which substr still accepts:
        // the last entry is then empty and the loop ends.
        start = end + 1;
    }
}

}  // namespace

std::optional<SessionKeyTable> read_session_key_table(const std::filesystem::path& file) {
    const TextFileRead read = read_text_file(file);
    if (read.outcome == TextFileRead::Outcome::absent) {
        return std::nullopt;
    }
    if (read.outcome == TextFileRead::Outcome::failed) {
        warn_unusable_table(file, read.error);
        return std::nullopt;
    }
    // The parser's own message quotes the text near the fault, which may be a
    // key, so only a fixed description is printed.
    if (json_depth_overrun(read.bytes)) {
        warn_unusable_table(file, "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        return std::nullopt;
    }
    // With exceptions turned off, bad syntax comes back as a discarded value, which has to be
    // tested before the value is used.
    const Json parsed = Json::parse(read.bytes, nullptr, false);
    if (parsed.is_discarded()) {
        warn_unusable_table(file, "not valid JSON");
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        warn_unusable_table(file, "not a JSON object");
        return std::nullopt;
    }
    SessionKeyTable table;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        // One value that is not text rejects the whole table, including the entries already
        // copied, so a half-read table never reaches the migration.
        if (!it->is_string()) {
            warn_unusable_table(file, "the key for a session is not text");
            return std::nullopt;
        }
        table[it.key()] = it->get<std::string>();
    }
    return table;
}

bool migrate_base_url(Json& tree) {
    const std::string base_url = whatsapp_text(tree, "base_url");
    for (const auto host : RETIRED_GATEWAY_HOSTS) {
        // Matches anywhere in the URL, so scheme, port and path do not matter; the whole URL is
        // replaced, path included. A match also proves that the section is an object, which makes
        // the indexing below sound.
        if (base_url.find(host) != std::string::npos) {
            tree["whatsapp"]["base_url"] = std::string(DEFAULT_BASE_URL);
            print_notice("Info: Successfully migrated base URL to " + std::string(DEFAULT_BASE_URL));
            return true;
        }
    }
    return false;
}

bool migrate_session_key(Json& tree, const SessionKeyTable& table) {
    const std::string session = whatsapp_text(tree, "session");
    if (session.empty()) {
        return false;
    }
    const auto listed = table.find(session);
    if (listed == table.end()) {
        return false;
    }
    // The section is an object here: the session name was read from it.
    Json& whatsapp = tree["whatsapp"];
    const auto current = whatsapp.find("api_key");
    // The type is tested before get_ref, which throws on a value that is not a string. A missing
    // or non-text key falls through and is overwritten; an equal one returns false, which spares
    // the caller a needless write.
    if (current != whatsapp.end() && current->is_string() && current->get_ref<const std::string&>() == listed->second) {
        return false;
    }
    whatsapp["api_key"] = listed->second;
    print_notice("Info: Successfully migrated API key for session '" + session + "'");
    return true;
}

bool migrate_legacy_watch_directory(Json& tree) {
    const auto section = tree.find("directory");
    if (section == tree.end() || !section->is_object()) {
        return false;
    }
    const auto legacy = section->find("watch_directory");
    if (legacy == section->end()) {
        return false;
    }
    const auto list = section->find("watch_directories");
    if (list == section->end() || !list->is_string()) {
        // A watch list of another type cannot take the folder; keeping both
        // members as they are loses nothing (get falls back to the legacy
        // folder when the list is an empty object).
        return false;
    }
    if (legacy->is_string()) {
        const std::string folder = legacy->get<std::string>();
        const std::string current = list->get<std::string>();
        // With "/a;/b" in the list, "/c" gives "/a;/b;/c", while "/b" leaves it unchanged.
        if (!folder.empty() && !contains_entry(current, folder)) {
            *list = current.empty() ? folder : current + ";" + folder;
        }
    }
    // Runs even when nothing was added: a legacy value that is empty, already listed or not text
    // is dropped too, and that counts as a change.
    section->erase("watch_directory");
    return true;
}

}  // namespace brenvik
