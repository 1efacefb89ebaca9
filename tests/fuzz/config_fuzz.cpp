// config.json's bytes through the load steps that need no file: parse, merge
// over the defaults, the migrations. The merged tree keeps every default
// section; the writer gives pure ASCII with CR LF line ends, which reads back
// to the same tree, writes again to the same bytes, and loads again with no
// change.
#include "configuration/config_tree.h"
#include "configuration/default_config.h"
#include "configuration/json_writer.h"
#include "configuration/migrations.h"
#include "tests/fuzz/fuzz_checks.h"
#include "util/stdout_notice.h"

#include <cstdint>
#include <string>
#include <string_view>

using brenvik::Json;
using brenvik::fuzz::require;

namespace {

const brenvik::SessionKeyTable session_keys = {{"brenvik", "key-from-table"}, {"", "never-used"}};

// The load as a Config construction runs it, past the protected API key.
bool load(std::string_view text, Json& tree) {
    static const Json defaults = brenvik::default_config_tree();
    const auto stored = brenvik::parse_stored_config(text);
    if (!stored) {
        return false;
    }
    tree = brenvik::merge_configs(defaults, *stored);
    brenvik::migrate_base_url(tree);
    brenvik::migrate_session_key(tree, session_keys);
    brenvik::migrate_legacy_watch_directory(tree);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        require(tree.contains(it.key()), "the merged tree keeps every default section");
    }
    return true;
}

void check_file_format(const std::string& written) {
    require(!written.ends_with("\n"), "no line end after the closing brace");
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto c = static_cast<unsigned char>(written[i]);
        require(c < 0x80, "the file is pure ASCII");
        require(c != '\n' || (i > 0 && written[i - 1] == '\r'), "lines end in CR LF");
        require(c != '\r' || (i + 1 < written.size() && written[i + 1] == '\n'), "no lone CR");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    brenvik::set_notice_sink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json tree;
    if (!load(text, tree)) {
        return 0;
    }
    const std::string written = brenvik::write_config_json(tree);
    check_file_format(written);

    const auto back = brenvik::parse_stored_config(written);
    require(back.has_value(), "the written file reads back");
    require(*back == tree, "the written file reads back to the same tree");
    require(brenvik::write_config_json(*back) == written, "writing again gives the same bytes");

    Json reloaded;
    require(load(written, reloaded), "the written file loads");
    require(reloaded == tree, "loading the written file changes nothing");
    return 0;
}
