/*
 * Checks that stored text is a settings object, then lays such a tree over the defaults, recursing
 * wherever both sides hold an object under the same key.
 */
#include "configuration/config_tree.h"

#include "util/bounded_json.h"

namespace brenvik {

std::optional<Json> parse_stored_config(std::string_view text) {
    std::optional<Json> parsed = try_parse_json_bounded<Json>(text);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

Json merge_configs(const Json& defaults, const Json& stored) {
    Json result = Json::object();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const auto match = stored.find(it.key());
        if (match == stored.end()) {
            result[it.key()] = *it;
        } else if (it->is_object() && match->is_object()) {
            result[it.key()] = merge_configs(*it, *match);
        } else {
            // The stored value wins even when its type differs: a stored null replaces a whole
            // default section.
            result[it.key()] = *match;
        }
    }
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!defaults.contains(it.key())) {
            result[it.key()] = *it;
        }
    }
    return result;
}

}  // namespace brenvik
