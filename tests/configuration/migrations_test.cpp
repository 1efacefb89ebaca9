/*
 * Checks what constructing a Config does to an older stored file: retired gateway hosts give way
 * to the default base URL, a session listed in session_keys.json gets that table's key, and the
 * single watch_directory member is folded into watch_directories. The tests put config.json and,
 * where needed, the table in place before construction, since the rules run during it. Results are
 * read from the captured notices, the merged tree and the file. Later tests cover tables that
 * cannot be used, where the stored key has to stay, and a write that fails, where the old file has
 * to stay.
 */
#include "configuration/migrations.h"
#include "configuration/config.h"
#include "configuration/default_config.h"
#include "tests/configuration/config_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

namespace brenvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared with the output of lines(), which puts "<path>" where the real path stood.
constexpr const char* LOADED = "Info: Loaded config.json from <path>";
constexpr const char* SAVED = "Info: Configuration saved to <path>";
constexpr const char* BASE_URL_LINE = "Info: Successfully migrated base URL to https://wa.brenvik.app/api/";
// Both keys begin with "key_", the text the Migration test searches for to show that no notice
// carries a key.
constexpr const char* TABLE_KEY = "key_ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
constexpr const char* OTHER_KEY = "key_zyxwvutsrqponmlkjihgfedcba987654";
constexpr const char* DEFAULT_LIST = "C:\\Program Files\\TallyPrime\\wapp\\meta";

const std::string TABLE = std::string(R"({"shop01": ")") + TABLE_KEY + R"(", "store9": ")" + OTHER_KEY + R"("})";

struct MigrationCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    Json stored;
    bool with_table;
    // Exact and in order, so the list also fixes the number of writes. A moved base URL and a new
    // key share one SAVED; with a legacy folder in the same file there are two.
    std::vector<std::string> expected_lines;
    Json expected_whatsapp;   // members checked in the merged tree
    Json expected_directory;  // the whole directory section afterwards
};

class Migration : public ConfigTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(Migration, rules_apply_and_write_as_often_as_they_should) {
    const auto& c = GetParam();
    write_config(c.stored);
    if (c.with_table) {
        write_file(config_dir() / "session_keys.json", TABLE);
    }
    Config config;
    EXPECT_THAT(lines(), ElementsAreArray(c.expected_lines));
    // Members left out of the expected object are not compared, so the empty object in the legacy
    // folder cases skips this check.
    for (auto it = c.expected_whatsapp.begin(); it != c.expected_whatsapp.end(); ++it) {
        EXPECT_EQ(config.tree()["whatsapp"][it.key()], *it) << it.key();
    }
    EXPECT_EQ(config.tree()["directory"], c.expected_directory);
    for (const auto& line : notices_.lines()) {
        EXPECT_THAT(line, Not(HasSubstr("key_"))) << "a key reached standard output";
    }
    // The file holds the migrated state: the next construction finds nothing
    // to change and writes nothing.
    notices_.clear();
    // A legacy folder appended twice or a key migrated again would show up here.
    Config again;
    EXPECT_THAT(lines(), ElementsAre(LOADED));
    EXPECT_EQ(again.tree(), config.tree());
}

// Sets all three members, even to empty text. Cases where a member has to be absent spell the
// object out, and the merge fills the gap: a section holding just session "shop01" ends up with
// the default base URL.
Json whatsapp(const char* base_url, const char* session, const char* api_key) {
    return Json{{"base_url", base_url}, {"session", session}, {"api_key", api_key}};
}

// Holds watch_directories alone, so comparing it with the whole section also shows that the legacy
// watch_directory member is gone.
Json directory(const char* list) {
    return Json{{"watch_directories", list}};
}

const std::string KEY_LINE = "Info: Successfully migrated API key for session 'shop01'";

// A retired host counts wherever it occurs in the URL, even in the path or inside a longer host,
// but letter case must agree; the whole URL is then replaced, port and path included. A session
// must be text equal to a name in the table, and the table key wins over one the operator typed. A
// legacy folder is compared with the untrimmed parts between semicolons: "D:\a; D:\b" has the
// parts "D:\a" and " D:\b", so "D:\b" matches neither and is appended, giving "D:\a; D:\b;D:\b".
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(
        MigrationCase{"current_file_is_written_once",
                      Json{{"whatsapp", whatsapp("https://wa.brenvik.app/api/", "shop01", TABLE_KEY)}},
                      true,
                      {LOADED, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "shop01", TABLE_KEY),
                      directory(DEFAULT_LIST)},
        MigrationCase{"unlisted_session_keeps_its_key",
                      Json{{"whatsapp", whatsapp("https://other.example/api/", "shop02", "mine")}},
                      true,
                      {LOADED, SAVED},
                      whatsapp("https://other.example/api/", "shop02", "mine"),
                      directory(DEFAULT_LIST)},
        MigrationCase{"retired_host_moves_to_default",
                      Json{{"whatsapp", whatsapp("https://wapi.brenvik-legacy.in/api/", "", "")}},
                      false,
                      {LOADED, BASE_URL_LINE, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "", ""),
                      directory(DEFAULT_LIST)},
        MigrationCase{"retired_host_inside_a_longer_host",
                      Json{{"whatsapp", whatsapp("http://eu.gateway.oldwapp.net.example.com:8080/", "", "")}},
                      false,
                      {LOADED, BASE_URL_LINE, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "", ""),
                      directory(DEFAULT_LIST)},
        MigrationCase{"retired_host_only_in_the_path",
                      Json{{"whatsapp", whatsapp("https://proxy.example/wapi.brenvik-legacy.in/api/", "", "")}},
                      false,
                      {LOADED, BASE_URL_LINE, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "", ""),
                      directory(DEFAULT_LIST)},
        MigrationCase{"retired_host_in_other_letter_case_stays",
                      Json{{"whatsapp", whatsapp("https://WAPI.Brenvik-Legacy.in/api/", "", "")}},
                      false,
                      {LOADED, SAVED},
                      whatsapp("https://WAPI.Brenvik-Legacy.in/api/", "", ""),
                      directory(DEFAULT_LIST)},
        MigrationCase{"base_url_and_key_share_one_write",
                      Json{{"whatsapp", whatsapp("https://gateway.oldwapp.net/api/", "shop01", "old")}},
                      true,
                      {LOADED, BASE_URL_LINE, KEY_LINE, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "shop01", TABLE_KEY),
                      directory(DEFAULT_LIST)},
        MigrationCase{"listed_session_with_empty_key_gets_the_table_key",
                      Json{{"whatsapp", {{"session", "shop01"}}}},
                      true,
                      {LOADED, KEY_LINE, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "shop01", TABLE_KEY),
                      directory(DEFAULT_LIST)},
        MigrationCase{"operator_key_for_a_listed_session_is_replaced",
                      Json{{"whatsapp", {{"session", "shop01"}, {"api_key", "typed by the operator"}}}},
                      true,
                      {LOADED, KEY_LINE, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "shop01", TABLE_KEY),
                      directory(DEFAULT_LIST)},
        MigrationCase{"session_in_other_letter_case_gets_no_key",
                      Json{{"whatsapp", {{"session", "SHOP01"}, {"api_key", "mine"}}}},
                      true,
                      {LOADED, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "SHOP01", "mine"),
                      directory(DEFAULT_LIST)},
        MigrationCase{"listed_session_without_a_table_gets_no_key",
                      Json{{"whatsapp", {{"session", "shop01"}, {"api_key", "mine"}}}},
                      false,
                      {LOADED, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "shop01", "mine"),
                      directory(DEFAULT_LIST)},
        MigrationCase{"session_of_another_type_gets_no_key",
                      Json{{"whatsapp", {{"session", 12345}, {"api_key", "mine"}}}},
                      true,
                      {LOADED, SAVED},
                      Json{{"session", 12345}, {"api_key", "mine"}},
                      directory(DEFAULT_LIST)},
        MigrationCase{"legacy_folder_joins_the_default_list",
                      Json{{"directory", {{"watch_directory", "D:\\Exports"}}}},
                      false,
                      {LOADED, SAVED},
                      Json::object(),
                      directory("C:\\Program Files\\TallyPrime\\wapp\\meta;D:\\Exports")},
        MigrationCase{"legacy_folder_already_listed_is_not_added_again",
                      Json{{"directory", {{"watch_directory", "D:\\b"}, {"watch_directories", "D:\\a;D:\\b;D:\\c"}}}},
                      false,
                      {LOADED, SAVED},
                      Json::object(),
                      directory("D:\\a;D:\\b;D:\\c")},
        MigrationCase{"legacy_folder_matching_only_after_trimming_is_added",
                      Json{{"directory", {{"watch_directories", "D:\\a; D:\\b"}, {"watch_directory", "D:\\b"}}}},
                      false,
                      {LOADED, SAVED},
                      Json::object(),
                      directory("D:\\a; D:\\b;D:\\b")},
        MigrationCase{"legacy_folder_into_an_empty_list_stands_alone",
                      Json{{"directory", {{"watch_directories", ""}, {"watch_directory", "D:\\only"}}}},
                      false,
                      {LOADED, SAVED},
                      Json::object(),
                      directory("D:\\only")},
        MigrationCase{"empty_legacy_value_is_removed_without_adding",
                      Json{{"directory", {{"watch_directory", ""}, {"watch_directories", "D:\\a"}}}},
                      false,
                      {LOADED, SAVED},
                      Json::object(),
                      directory("D:\\a")},
        MigrationCase{"every_rule_at_once_writes_twice",
                      Json{{"whatsapp", whatsapp("https://wapi.brenvik-legacy.in/", "shop01", "")},
                           {"directory", {{"watch_directory", "E:\\x"}}}},
                      true,
                      {LOADED, BASE_URL_LINE, KEY_LINE, SAVED, SAVED},
                      whatsapp("https://wa.brenvik.app/api/", "shop01", TABLE_KEY),
                      directory("C:\\Program Files\\TallyPrime\\wapp\\meta;E:\\x")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, empty_session_matches_no_pair_even_an_empty_name) {
    write_config(Json{{"whatsapp", {{"session", ""}, {"api_key", ""}}}});
    // The table does hold a pair for the empty name, so an exact lookup alone would hand out its
    // key; an empty session has to be ruled out separately.
    write_file(config_dir() / "session_keys.json", std::string(R"({"": ")") + TABLE_KEY + "\"}");
    Config config;
    EXPECT_THAT(lines(), ElementsAre(LOADED, SAVED));
    EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json(""));
}

TEST_F(ConfigTest, migrated_key_is_written_in_protected_form) {
    write_config(Json{{"whatsapp", {{"session", "shop01"}}}});
    write_file(config_dir() / "session_keys.json", TABLE);
    Config config;
    // The clear key may not appear in the file, yet a Config constructed afterwards still has to
    // return it.
    EXPECT_THAT(file_text(), Not(HasSubstr(TABLE_KEY)));
    EXPECT_EQ(Config().get({"whatsapp", "api_key"}), Json(TABLE_KEY));
}

// A table whose first entry is fine and whose second nests 100,000 deep.
const char* deep_table() {
    // Static, because the case table keeps the bare pointer and uses it after this function has
    // returned. The 100,000 brackets are far past the 64 levels named in the expected warning.
    static const std::string text = R"({"shop01": "key_SECRETSECRETSECRET0000000000000", "x": )" +
                                    std::string(100000, '[') + std::string(100000, ']') + "}";
    return text.c_str();
}

struct UnusableTableCase {
    const char* name;
    const char* content;  // nullptr: a folder in place of the file
    const char* reason;
};

class UnusableSessionKeyTable : public ConfigTest, public ::testing::WithParamInterface<UnusableTableCase> {};

// The base URL is retired and the session is one that several of the tables list, so both rules
// have work to do. An unusable table stops the key rule as a whole, even where its shop01 pair is
// well formed, while the URL still moves and is saved.
TEST_P(UnusableSessionKeyTable, warns_once_without_quoting_it_and_migrates_no_key) {
    const auto& c = GetParam();
    write_config(
        Json{{"whatsapp", {{"session", "shop01"}, {"api_key", "mine"}, {"base_url", "https://gateway.oldwapp.net/"}}}});
    const auto table = config_dir() / "session_keys.json";
    // Tests the pointer, not the text: "" makes an empty file, nullptr a folder.
    if (c.content) {
        write_file(table, c.content);
    } else {
        std::filesystem::create_directories(table);
    }
    Config config;
    // The table's path appears in full, since lines() shortens the path of config.json alone.
    EXPECT_THAT(lines(), ElementsAre(LOADED, BASE_URL_LINE,
                                     "Warning: Session key table " + table.string() + " is unreadable or malformed (" +
                                         c.reason + "). No API key migrated.",
                                     SAVED));
    EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json("mine"));
    EXPECT_EQ(read_file(table), c.content ? c.content : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableSessionKeyTable,
    ::testing::Values(UnusableTableCase{"syntax_error_next_to_a_key",
                                        R"({"shop01": "key_SECRETSECRETSECRET0000000000000" "x"})", "not valid JSON"},
                      UnusableTableCase{"empty_file", "", "not valid JSON"},
                      UnusableTableCase{"not_an_object", R"(["shop01", "key_SECRETSECRETSECRET0000000000000"])",
                                        "not a JSON object"},
                      UnusableTableCase{"key_not_text", R"({"shop01": 12345})", "the key for a session is not text"},
                      UnusableTableCase{"nested_100000_deep", deep_table(), "nested deeper than 64 levels"},
                      UnusableTableCase{"folder_in_its_place", nullptr, "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Type and size have to be judged before reading: opening a FIFO for reading blocks while it has
// no writer, /dev/zero has no end, and the sparse file claims 2,684,354,560 bytes against a limit
// of 8,388,608.
TEST_F(ConfigTest, a_session_key_table_that_is_no_regular_file_is_refused_at_once) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path& table);
        const char* reason;
    };
    const Case cases[] = {
        {"fifo", [](const std::filesystem::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const std::filesystem::path& t) { std::filesystem::create_symlink("/dev/zero", t); },
         "not a regular file"},
        {"sparse 2.5 GiB file",
         [](const std::filesystem::path& t) {
             write_file(t, "");
             // The ull suffix matters, as the product does not fit a 32-bit int.
             std::filesystem::resize_file(t, 2560ull * 1024 * 1024);
         },
         "the file is larger than 8 MiB"},
    };
    const auto table = config_dir() / "session_keys.json";
    for (const auto& c : cases) {
        // Removes the previous case's table: create_symlink would fail on the name the FIFO holds,
        // and write_file could follow the link. remove_all deletes the link itself, not its
        // target. write_config then recreates the folder that make needs.
        std::filesystem::remove_all(config_dir());
        write_config(Json{{"whatsapp", {{"session", "shop01"}, {"api_key", "mine"}}}});
        c.make(table);
        // The capture is shared by the rounds, so earlier lines must go before the exact
        // comparison.
        notices_.clear();
        Config config;
        EXPECT_THAT(lines(), ElementsAre(LOADED,
                                         "Warning: Session key table " + table.string() +
                                             " is unreadable or malformed (" + c.reason + "). No API key migrated.",
                                         SAVED))
            << c.name;
        EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json("mine")) << c.name;
    }
}

TEST(RetiredHosts, neither_occurs_in_the_default_base_url) {
    // If the default held a retired host, the migrated URL would match again at the next load and
    // the move would repeat on every start.
    for (const auto host : RETIRED_GATEWAY_HOSTS) {
        EXPECT_EQ(DEFAULT_BASE_URL.find(host), std::string_view::npos) << host;
    }
    EXPECT_TRUE(DEFAULT_BASE_URL.starts_with("https://"));
    EXPECT_TRUE(DEFAULT_BASE_URL.ends_with("/api/"));
}

TEST_F(ConfigTest, migration_whose_write_fails_runs_again_next_time) {
    write_config(Json{{"whatsapp", {{"base_url", "https://wapi.brenvik-legacy.in/api/"}}}});
    const std::string before = file_text();
    ::signal(SIGXFSZ, SIG_IGN);
    // With the limit lowered to 512 bytes, writing past it fails with EFBIG. SIGXFSZ is ignored
    // because its default action would end the process before the error could be returned.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Copying keeps the hard limit, so the soft limit can be raised again afterwards without
    // privileges.
    rlimit small = previous;
    small.rlim_cur = 512;
    ::setrlimit(RLIMIT_FSIZE, &small);
    {
        // Lives inside the block, so the limit covers its whole lifetime and is lifted before
        // anything else writes files.
        Config failing;
        EXPECT_EQ(failing.get({"whatsapp", "base_url"}), Json(std::string(DEFAULT_BASE_URL)));
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // A failed save is expected to be tried once more in the life of the same Config, hence two
    // error lines; the retry below needs a single save.
    EXPECT_THAT(lines(), ElementsAre(LOADED, BASE_URL_LINE, "Error saving configuration to <path>: File too large",
                                     "Error saving configuration to <path>: File too large"));
    // The old file has to survive whole, as the next construction must find the retired URL in it
    // and migrate again.
    EXPECT_EQ(file_text(), before);
    notices_.clear();
    Config retry;
    EXPECT_THAT(lines(), ElementsAre(LOADED, BASE_URL_LINE, SAVED));
}

}  // namespace
}  // namespace brenvik::testing
