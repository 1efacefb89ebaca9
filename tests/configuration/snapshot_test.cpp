// config.json is written only when a construction changes its bytes, and the
// kept copy of it is read again whenever the file is another one, another
// size or has another modification time.
#include "configuration/config.h"
#include "configuration/json_writer.h"

#include "tests/configuration/config_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr const char* LOADED = "Info: Loaded config.json from <path>";
constexpr const char* SAVED = "Info: Configuration saved to <path>";

class ConfigSnapshotTest : public ConfigTest {
protected:
    // A file as the store writes it, with this session, and an old time.
    void write_current_file(const std::string& session) {
        Config().set({"whatsapp", "session"}, session);
        fs::last_write_time(config_path(), OLD_TIME);
        notices_.clear();
    }
    // Whole seconds, which every file system keeps exactly.
    static inline const fs::file_time_type OLD_TIME =
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(48));
};

TEST_F(ConfigSnapshotTest, a_construction_that_changes_nothing_leaves_bytes_and_time_alone) {
    write_current_file("shop01");
    const std::string before = file_text();
    for (int i = 0; i < 3; ++i) {
        Config config;
        EXPECT_EQ(config.get_text({"whatsapp", "session"}), "shop01");
    }
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(fs::last_write_time(config_path()), OLD_TIME);
    // Read once; the later constructions take the kept copy.
    EXPECT_THAT(lines(), ElementsAre(LOADED));
}

TEST_F(ConfigSnapshotTest, the_first_run_writes_once_and_the_next_constructions_not_at_all) {
    { Config first; }
    { Config second; }
    { Config third; }
    EXPECT_THAT(lines(),
                ElementsAre("Info: config.json not found at <path>. Creating a default config.", SAVED, LOADED));
}

// Each way a person's edit can land: another file renamed over it, the same
// file rewritten to another size, or rewritten to the same size (only its
// time tells).
struct EditCase {
    const char* name;
    std::function<void(const fs::path& file, const std::string& text)> edit;
};

void replace_by_rename(const fs::path& file, const std::string& text) {
    const fs::path temporary = file.string() + ".edit";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, file);
}

void rewrite_in_place(const fs::path& file, const std::string& text) {
    const auto time = fs::last_write_time(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(file, time + std::chrono::seconds(1));
}

class ConfigEdits : public ConfigSnapshotTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ConfigEdits, an_edit_is_seen_by_the_next_construction) {
    write_current_file("shop01");
    { Config read_once; }
    const std::string before = file_text();
    std::string edited = before;
    const std::string with = GetParam().name == std::string("same_size_in_place") ? "shop02" : "shop-two";
    edited.replace(edited.find("\"shop01\""), 8, "\"" + with + "\"");
    GetParam().edit(config_path(), edited);
    notices_.clear();

    Config after;
    EXPECT_EQ(after.get_text({"whatsapp", "session"}), with);
    EXPECT_THAT(lines(), ElementsAre(LOADED));
    EXPECT_EQ(file_text(), edited) << "the edit was written over";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigEdits,
                         ::testing::Values(EditCase{"renamed_over", replace_by_rename},
                                           EditCase{"other_size_in_place", rewrite_in_place},
                                           EditCase{"same_size_in_place", rewrite_in_place}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigSnapshotTest, a_hand_edit_in_another_format_is_written_once_in_the_stores_form) {
    write_config(Json{{"whatsapp", {{"session", "shop03"}}}});
    { Config first; }
    { Config second; }
    EXPECT_THAT(lines(), ElementsAre(LOADED, SAVED, LOADED));
    EXPECT_EQ(Config().get_text({"whatsapp", "session"}), "shop03");
}

TEST_F(ConfigSnapshotTest, set_still_writes_and_the_next_construction_sees_it) {
    write_current_file("shop01");
    Config writer;
    writer.set({"whatsapp", "session"}, "shop04");
    EXPECT_EQ(Config().get_text({"whatsapp", "session"}), "shop04");
    EXPECT_THAT(lines(), ElementsAre(LOADED, SAVED, LOADED));
}

TEST_F(ConfigSnapshotTest, a_session_key_table_added_later_still_migrates_the_key) {
    write_current_file("shop01");
    { Config before_the_table; }
    std::ofstream(config_dir() / "session_keys.json") << R"({"shop01": "key_ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"})";
    notices_.clear();
    Config config;
    EXPECT_EQ(config.get_text({"whatsapp", "api_key"}), "key_ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_THAT(lines(), ElementsAre("Info: Successfully migrated API key for session 'shop01'", SAVED));
    notices_.clear();
    { Config again; }
    EXPECT_THAT(lines(), ElementsAre(LOADED));
}

}  // namespace
}  // namespace brenvik::testing
