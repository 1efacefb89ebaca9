/*
 * Runs Config against real files and checks what it loads, merges, reports and writes back.
 * Constructing a Config reads config.json, lays the stored values over the defaults and saves the
 * result, so a typical case places a file, constructs, and then compares the tree in memory, the
 * file on disk and the notices. A set changes the tree and saves at once; a failed save becomes a
 * notice and a last_save_error, while the tree keeps the new value. Notices pile up within a case,
 * so cases that count them after a set clear them first. The later groups put malformed, too
 * deeply nested or non-regular entries in the file's place and expect the defaults to take over.
 */
#include "configuration/config.h"
#include "configuration/default_config.h"

#include "brenvik/logo_data_url.h"
#include "tests/configuration/config_test_support.h"
#include "tests/support/file_size_limit.h"

#include <QByteArray>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>

namespace brenvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The order matters: keys_of is compared with this list element by element, and sections that only
// a stored file has must come after these.
const std::vector<std::string> DEFAULT_SECTIONS = {"whatsapp",  "directory",       "company_details",
                                                   "templates", "contact_details", "gui"};

// ---- construction and first run -------------------------------------------

TEST_F(ConfigTest, first_run_creates_folder_and_writes_the_default_file) {
    // Without this check a folder left over from elsewhere would let the case pass while creating
    // nothing.
    ASSERT_FALSE(std::filesystem::exists(config_dir()));
    Config config;
    EXPECT_EQ(config.path(), config_path());
    // ElementsAre fixes both the number and the order of the notices, so one extra line fails the
    // case. The expectations write the file's path as <path>.
    EXPECT_THAT(lines(), ElementsAre("Info: config.json not found at <path>. Creating a default config.",
                                     "Info: Configuration saved to <path>"));
    // Compared as text, so a change to a default value, to the member order or to the indentation
    // needs the fixture changed with it.
    EXPECT_EQ(file_text(), fixture("default_config.json"));
    EXPECT_EQ(keys_of(config.tree()), DEFAULT_SECTIONS);
}

TEST_F(ConfigTest, missing_parent_folders_are_created) {
    // Several levels are missing at once, so creating just the last folder would not be enough.
    const auto nested = data_.data_folder() / "a" / "b";
    ::setenv("ALLUSERSPROFILE", nested.c_str(), 1);
    Config config;
    EXPECT_TRUE(std::filesystem::is_regular_file(nested / "Brenvik" / "config.json"));
}

TEST_F(ConfigTest, without_allusersprofile_the_home_config_folder_is_used_with_a_warning) {
    const char* old_home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", data_.data_folder().c_str(), 1);
    ::unsetenv("ALLUSERSPROFILE");
    const auto expected = data_.data_folder() / ".config" / "Brenvik";
    {
        // Lives in its own block so that HOME is put back before the first ASSERT, which would
        // leave the function early and keep the changed HOME for later cases.
        Config config;
        EXPECT_EQ(config.config_dir(), expected);
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_FALSE(notices_.lines().empty());
    // Uses the raw notices, not lines(), because the actual fallback folder is what has to be
    // checked.
    EXPECT_EQ(notices_.lines().front(), "Warning: ALLUSERSPROFILE not found, falling back to " + expected.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(expected / "config.json"));
}

TEST_F(ConfigTest, folder_that_cannot_be_created_fails_the_construction) {
    // A regular file already holds the folder's name, so the folder cannot be made. Unlike a read
    // or save failure, this one leaves the constructor as an exception.
    write_file(data_.data_folder() / "Brenvik", "a file where the folder should be");
    EXPECT_THROW(Config(), std::filesystem::filesystem_error);
}

TEST_F(ConfigTest, default_logo_is_a_547_by_121_rgb_png_data_url) {
    Config config;
    const std::string url = config.get_text({"gui", "logo_path"});
    const std::string prefix = "data:image/png;base64,";
    ASSERT_THAT(url, StartsWith(prefix));
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size())));
    // The highest byte read below is at index 25, so a shorter image has to stop the case here.
    ASSERT_GT(png.size(), 26);
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    // PNG stores its numbers with the highest byte first. The casts matter because char may be
    // signed: a byte of 0x80 or more would turn negative and set the higher bits too. For the
    // width, bytes 0, 0, 2, 35 give 2 * 256 + 35 = 547.
    const auto be32 = [&](int at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    // The 8 signature bytes are followed by the first chunk's 4-byte length and 4-byte type, so
    // its data starts at 16: width at 16 to 19, height at 20 to 23, then bit depth and colour
    // type.
    EXPECT_EQ(be32(16), 547);
    EXPECT_EQ(be32(20), 121);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 2);  // colour type: RGB, no alpha
}

TEST_F(ConfigTest, default_company_name_has_three_lines_with_trailing_blanks) {
    Config config;
    const std::string name = config.get_text({"company_details", "name"});
    const auto first = name.find('\n');
    const auto second = name.find('\n', first + 1);
    // Covers a missing first line break as well: npos + 1 wraps to 0, so the second search starts
    // over from the beginning and finds nothing either.
    ASSERT_NE(second, std::string::npos);
    // Two line breaks and no third make exactly three lines.
    EXPECT_EQ(name.find('\n', second + 1), std::string::npos);
    EXPECT_EQ(name[first - 1], ' ');
    EXPECT_THAT(name.substr(first + 1, second - first - 1), StartsWith("Address :"));
    EXPECT_EQ(name[second - 1], ' ');
    const std::string phone = name.substr(second + 1);
    EXPECT_EQ(phone.size(), 10u);
    // Together with the size check this means exactly ten digits, with no spaces or line break
    // after them.
    EXPECT_EQ(phone.find_first_not_of("0123456789"), std::string::npos);
}

// ---- merge ------------------------------------------------------------------

TEST_F(ConfigTest, partial_file_gains_every_default_and_keeps_the_session) {
    // Holds a single member, so the other keys checked below can have come only from the defaults.
    write_config(R"({"whatsapp": {"session": "shop01"}})");
    Config config;
    EXPECT_EQ(config.get({"whatsapp", "session"}), Json("shop01"));
    EXPECT_EQ(keys_of(config.tree()), DEFAULT_SECTIONS);
    EXPECT_THAT(keys_of(config.tree()["whatsapp"]), ElementsAre("base_url", "api_key", "session"));
    // The merged tree is saved by the construction itself, so the gained defaults reach the file
    // without a set.
    EXPECT_EQ(file_json(), config.tree());
}

// The merge keeps the defaults' order and appends what they lack, level by level. Here
// delivery_note is stored before invoice but ends up last in templates, because invoice already
// has a place among the defaults.
TEST_F(ConfigTest, members_the_defaults_lack_follow_in_stored_order_and_are_written_back) {
    write_config(R"({
        "zeta_section": {"a": 1},
        "templates": {"delivery_note": {"message": "x"}, "invoice": {"language": "fr", "footer": "f"}},
        "whatsapp": {"extra": true, "session": "s"},
        "alpha_section": "text"
    })");
    Config config;
    EXPECT_THAT(keys_of(config.tree()), ElementsAre("whatsapp", "directory", "company_details", "templates",
                                                    "contact_details", "gui", "zeta_section", "alpha_section"));
    EXPECT_THAT(keys_of(config.tree()["whatsapp"]), ElementsAre("base_url", "api_key", "session", "extra"));
    EXPECT_THAT(keys_of(config.tree()["templates"]),
                ElementsAre("invoice", "purchase_order", "quotation", "payment_reminder", "delivery_note"));
    // One level further down the same rule holds: language is replaced where it stands and footer
    // is appended, while template_name and message come from the defaults.
    EXPECT_THAT(keys_of(config.tree()["templates"]["invoice"]),
                ElementsAre("template_name", "language", "message", "footer"));
    EXPECT_EQ(config.get({"templates", "invoice", "language"}), Json("fr"));
    EXPECT_EQ(file_json(), config.tree());
}

// One row of the table: a file whose value has another type than the default, the path to read,
// and where to find the value in the file. The two places can differ: for a templates section that
// is text, get asks for templates/invoice/message while the stored value sits at /templates.
struct TypeMismatchCase {
    const char* name;
    const char* stored;
    // Needs two or three keys, since the test body handles just these lengths. The views point at
    // string literals, which outlive the case.
    std::vector<std::string_view> path;
    Json expected;          // what get returns; null means "the caller's default"
    const char* stored_at;  // the stored value, written back unconverted
};

class StoredTypeMismatch : public ConfigTest, public ::testing::WithParamInterface<TypeMismatchCase> {};

TEST_P(StoredTypeMismatch, stored_value_replaces_default_without_a_crash) {
    const auto& c = GetParam();
    write_config(std::string(c.stored));
    Config config;
    // The keys are spelled out in braces for each length, because a braced list has a fixed number
    // of elements in the source and cannot be made from a vector at run time.
    const auto value = c.path.size() == 2 ? config.get({c.path[0], c.path[1]}, Json("caller default"))
                                          : config.get({c.path[0], c.path[1], c.path[2]}, Json("caller default"));
    // A wrong type alone does not bring the default back: 42 is returned as a number and the array
    // as an array. The default comes back for an empty object and where the path runs through
    // something that is not an object.
    EXPECT_EQ(value, c.expected.is_null() ? Json("caller default") : c.expected);
    // Nothing is converted: the stored value is written back as it was.
    const Json::json_pointer at(c.stored_at);
    // The file is compared with the row's own text at the same place, so a conversion during load
    // or save would show even where get returned the default.
    EXPECT_EQ(file_json()[at], Json::parse(c.stored)[at]);
    // Counts the saves: one construction writes the file once, even when the types do not match.
    EXPECT_EQ(notices_.count("Info: Configuration saved to "), 1u);
}

// The third argument names each instance after its row, so a failure shows the row's name and not
// an index. The names must be unique and made of letters, digits and underscores, as GoogleTest
// requires.
INSTANTIATE_TEST_SUITE_P(Cases, StoredTypeMismatch,
                         ::testing::Values(TypeMismatchCase{"number_for_session",
                                                            R"({"whatsapp": {"session": 42}})",
                                                            {"whatsapp", "session"},
                                                            Json(42),
                                                            "/whatsapp/session"},
                                           TypeMismatchCase{"empty_object_for_text",
                                                            R"({"company_details": {"name": {}}})",
                                                            {"company_details", "name"},
                                                            Json(),
                                                            "/company_details/name"},
                                           TypeMismatchCase{"section_that_is_text",
                                                            R"({"templates": "none"})",
                                                            {"templates", "invoice", "message"},
                                                            Json(),
                                                            "/templates"},
                                           TypeMismatchCase{"whatsapp_not_an_object",
                                                            R"({"whatsapp": ["a", 1]})",
                                                            {"whatsapp", "base_url"},
                                                            Json(),
                                                            "/whatsapp"},
                                           TypeMismatchCase{"number_for_base_url",
                                                            R"({"whatsapp": {"base_url": 7, "session": false}})",
                                                            {"whatsapp", "base_url"},
                                                            Json(7),
                                                            "/whatsapp/base_url"},
                                           TypeMismatchCase{"array_for_watch_list",
                                                            R"({"directory": {"watch_directories": ["C:\\a"]}})",
                                                            {"directory", "watch_directories"},
                                                            Json::array({"C:\\a"}),
                                                            "/directory/watch_directories"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- get --------------------------------------------------------------------

TEST_F(ConfigTest, get_returns_stored_values_or_the_default) {
    write_config(R"({"whatsapp": {"api_key": "k", "session": ""},
                     "extra": {"null": null, "zero": 0, "no": false, "list": [], "empty": {}, "obj": {"a": 1}}})");
    Config config;
    const Json fallback = "fallback";
    struct Case {
        std::vector<std::string_view> path;
        std::optional<Json> expected;
    };
    // Draws the line between stored and absent. Null, zero, false and an empty list are values and
    // come back as they are, whereas an empty object, a missing key and a path that goes on below
    // a non-object give the fallback.
    const std::vector<Case> cases = {
        {{"whatsapp", "session"}, Json("")},
        {{"extra", "null"}, Json(nullptr)},
        {{"extra", "zero"}, Json(0)},
        {{"extra", "no"}, Json(false)},
        {{"extra", "list"}, Json::array()},
        {{"extra", "obj"}, Json::parse(R"({"a": 1})")},
        {{"extra", "empty"}, fallback},
        {{"extra", "missing"}, fallback},
        {{"no_section", "missing"}, fallback},
        {{"whatsapp", "api_key", "deeper"}, fallback},
        {{"extra", "zero", "deeper"}, fallback},
    };
    for (const auto& c : cases) {
        // Optional on both sides, so that a stored null and no value at all stay distinct in the
        // comparison.
        std::optional<Json> got;
        if (c.path.size() == 2) {
            got = config.get({c.path[0], c.path[1]}, fallback);
        } else {
            got = config.get({c.path[0], c.path[1], c.path[2]}, fallback);
        }
        EXPECT_EQ(got, c.expected) << c.path[0] << "/" << c.path[1];
    }
    // Without a fallback the same misses give nullopt, so a caller can tell a missing value from a
    // stored null.
    EXPECT_EQ(config.get({"extra", "missing"}), std::nullopt);
    EXPECT_EQ(config.get({"whatsapp", "api_key", "deeper"}), std::nullopt);
}

// Numbers are turned into their text, 42 into "42". A stored null counts as no text and gives the
// caller's default, although get returns that null as a value.
TEST_F(ConfigTest, get_text_gives_text_for_any_stored_type) {
    write_config(R"({"whatsapp": {"session": 42, "api_key": null, "base_url": "u"}})");
    Config config;
    EXPECT_EQ(config.get_text({"whatsapp", "session"}), "42");
    EXPECT_EQ(config.get_text({"whatsapp", "api_key"}, "d"), "d");
    EXPECT_EQ(config.get_text({"whatsapp", "base_url"}), "u");
    EXPECT_EQ(config.get_text({"whatsapp", "missing"}, "d"), "d");
}

TEST_F(ConfigTest, watch_list_falls_back_to_the_legacy_folder_only_on_that_path) {
    // A watch list that is an empty object cannot take the legacy folder, so
    // both members stay and get falls back.
    write_config(R"({"directory": {"watch_directories": {}, "watch_directory": "D:\\old"}})");
    Config config;
    // For this key get tries the older watch_directory member before the caller's default, and
    // returns its text as it is, not wrapped in an array.
    EXPECT_EQ(config.get({"directory", "watch_directories"}, Json("d")), Json("D:\\old"));
    // The legacy folder is tied to the watch_directories key, so another missing key in the same
    // section gets the plain default.
    EXPECT_EQ(config.get({"directory", "other"}, Json("d")), Json("d"));
    EXPECT_EQ(file_json()["directory"], Json::parse(R"({"watch_directories": {}, "watch_directory": "D:\\old"})"));

    // Same empty watch list but no legacy member, so both forms of get now have nothing to fall
    // back on but their own default.
    write_config(R"({"directory": {"watch_directories": {}}})");
    Config without_legacy;
    EXPECT_EQ(without_legacy.get({"directory", "watch_directories"}, Json("d")), Json("d"));
    EXPECT_EQ(without_legacy.get({"directory", "watch_directories"}), std::nullopt);
}

// ---- set --------------------------------------------------------------------

TEST_F(ConfigTest, set_creates_objects_and_keeps_positions) {
    // company_details is stored as text on purpose: the first set has to step through it and so
    // must turn it into an object.
    write_config(R"({"company_details": "just text", "whatsapp": {"session": "s"}})");
    Config config;
    // Drops the notices of the construction, so that the count below belongs to the sets alone.
    notices_.clear();

    config.set({"company_details", "name"}, "New Name");
    config.set({"whatsapp", "base_url"}, "https://example.invalid/api/");
    config.set({"brand_new", "inner", "leaf"}, Json::array({1, 2}));
    config.set({"whatsapp", "api_key", "nested"}, 5);  // a text on the way becomes an object

    // Four sets, four saves: changes are written one by one and not gathered.
    EXPECT_EQ(notices_.count("Info: Configuration saved to "), 4u);
    // company_details keeps its third place although its value changed type, and brand_new, which
    // did not exist, goes to the end.
    EXPECT_THAT(keys_of(config.tree()), ElementsAre("whatsapp", "directory", "company_details", "templates",
                                                    "contact_details", "gui", "brand_new"));
    // The text gives way to an object holding just the new member. The default members of that
    // section are not merged in at this point.
    EXPECT_EQ(config.tree()["company_details"], Json::parse(R"({"name": "New Name"})"));
    EXPECT_THAT(keys_of(config.tree()["whatsapp"]), ElementsAre("base_url", "api_key", "session"));
    EXPECT_EQ(config.get({"whatsapp", "api_key", "nested"}), Json(5));
    EXPECT_EQ(config.get({"brand_new", "inner", "leaf"}), Json::array({1, 2}));
    EXPECT_EQ(file_json(), config.tree());
    // An empty path names no member, so it is refused with an exception and cannot replace the
    // whole tree.
    EXPECT_THROW(config.set({}, 1), std::invalid_argument);
}

// A Config reads the file once, at construction, and then answers from its own tree. Objects alive
// at the same time therefore do not see each other's sets.
TEST_F(ConfigTest, set_reaches_new_objects_but_not_older_ones) {
    Config writer;
    Config older;
    writer.set({"whatsapp", "session"}, "after");
    Config newer;
    EXPECT_EQ(newer.get({"whatsapp", "session"}), Json("after"));
    EXPECT_EQ(older.get({"whatsapp", "session"}), Json(""));
}

// ---- malformed and unreadable files ----------------------------------------

class MalformedFile : public ConfigTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MalformedFile, is_replaced_by_defaults_and_kept_beside_it) {
    // Copied before the construction, which replaces the file, so the bytes can be compared with
    // those of the copy.
    const std::string bytes = GetParam();
    write_config(bytes);
    Config config;
    const auto copies = files_starting_with(config_dir(), "config.json.malformed-");
    // Has to stop the case when no copy was made, because copies[0] is read next.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), bytes);
    EXPECT_THAT(copies[0].filename().string(), ::testing::MatchesRegex(R"(config\.json\.malformed-[0-9]{8}-[0-9]{6})"));
    // The expected name is built from the copy that was found, since its digits differ from run to
    // run. Cutting the 11 characters of "config.json" leaves ".malformed-" and the digits, which
    // follow <path> in the notice.
    EXPECT_THAT(lines(), ElementsAre("Warning: config.json at <path> is empty or malformed. Will use default config "
                                     "and attempt to save.",
                                     "Info: Kept the malformed config.json as <path>" +
                                         copies[0].filename().string().substr(std::string("config.json").size()),
                                     "Info: Configuration saved to <path>"));
    EXPECT_EQ(file_text(), fixture("default_config.json"));
}

// Well-formed JSON is not enough: an array, a text or a number at the top level is refused like
// broken syntax, as are a trailing comma and text after the object. In the last row the byte e9 is
// followed by a space, which is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedFile,
                         ::testing::Values("", "   \r\n", "{\"whatsapp\": {\"session\": \"hand edit\",}}", "{",
                                           "[1, 2]", "\"a text\"", "42", "{\"a\": 1} trailing",
                                           "{\"name\": \"caf\xe9 in Latin-1\"}"));

TEST_F(ConfigTest, repeated_malformed_files_keep_every_copy) {
    write_config(std::string("{first"));
    Config first;
    // Replaces the defaults that the first construction has just written, so the second one finds
    // a malformed file again.
    write_config(std::string("{second"));
    Config second;
    const auto copies = files_starting_with(config_dir(), "config.json.malformed-");
    // The two constructions follow each other closely, so the copies may be given the same digits.
    // The second must still get a name of its own and not overwrite the first.
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> contents = {read_file(copies[0]), read_file(copies[1])};
    // Sorted because the order in which the folder lists the copies need not be the order in which
    // they were made.
    std::sort(contents.begin(), contents.end());
    EXPECT_THAT(contents, ElementsAre("{first", "{second"));
}

// ---- nesting depth ----------------------------------------------------------

// `levels` arrays or objects, one inside the other.
std::string nested(std::size_t levels, bool objects) {
    // Built as text in a flat way, so the helper itself does not recurse even for tens of
    // thousands of levels.
    if (!objects) {
        return std::string(levels, '[') + std::string(levels, ']');
    }
    // The innermost {} counts as a level, hence the loop from 1 and the levels - 1 closing braces:
    // 3 levels give {"a": {"a": {}}}. levels must be at least 1, because levels - 1 would wrap
    // around for 0.
    std::string text;
    for (std::size_t i = 1; i < levels; ++i) text += "{\"a\": ";
    return text + "{}" + std::string(levels - 1, '}');
}

// A file a person could have edited, with `levels` of nesting in all (the
// top-level object counts as one).
std::string file_nested(std::size_t levels, bool objects) {
    // The outer object takes one level, so 64 asks nested for 63. The session next to the deep
    // member is shallow and readable, which lets a case check whether anything of the file was
    // used.
    return R"({"whatsapp": {"session": "hand edit"}, "extra": )" + nested(levels - 1, objects) + "}";
}

// Arrays and objects are separate rows because the depth limit has to count both kinds of nesting.
struct DeepFileCase {
    const char* name;
    std::size_t levels;
    bool objects;
};

class TooDeepFile : public ConfigTest, public ::testing::WithParamInterface<DeepFileCase> {};

// The merge and the writer recurse per level: such a file used to overflow
// the stack at every start (or be rewritten at hundreds of megabytes).
TEST_P(TooDeepFile, is_malformed_kept_beside_it_and_replaced_by_the_defaults) {
    const std::string bytes = file_nested(GetParam().levels, GetParam().objects);
    write_config(bytes);
    Config config;
    const auto copies = files_starting_with(config_dir(), "config.json.malformed-");
    ASSERT_EQ(copies.size(), 1u);
    // The kept copy must be the original bytes, not a parsed and rewritten form, so that a hand
    // edit can still be recovered from it.
    EXPECT_EQ(read_file(copies[0]), bytes);
    EXPECT_THAT(lines(), ElementsAre("Warning: config.json at <path> is empty or malformed. Will use default config "
                                     "and attempt to save.",
                                     StartsWith("Info: Kept the malformed config.json as <path>.malformed-"),
                                     "Info: Configuration saved to <path>"));
    EXPECT_EQ(file_text(), fixture("default_config.json"));
    // The file holds "hand edit" here, at a shallow level. It is rejected as a whole, so not even
    // this part is taken over.
    EXPECT_EQ(config.get({"whatsapp", "session"}), Json(""));
}

// The rows with 65 levels and the case below with 64 fix the limit from both sides. The 30000
// arrays take only about 60 KB, two brackets a level, so it is the depth and not the file size
// that gets them refused.
INSTANTIATE_TEST_SUITE_P(Cases, TooDeepFile,
                         ::testing::Values(DeepFileCase{"arrays_30000_deep_60_kb", 30000, false},
                                           DeepFileCase{"objects_10000_deep", 10000, true},
                                           DeepFileCase{"arrays_one_past_64", 65, false},
                                           DeepFileCase{"objects_one_past_64", 65, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, file_nested_64_deep_loads_and_is_written_back_whole) {
    for (const bool objects : {false, true}) {
        write_config(file_nested(64, objects));
        // Parsed before the construction, which rewrites the file. Afterwards there would be no
        // independent value left to compare with.
        const Json stored = Json::parse(file_text());
        // Both rounds share the notices, so without this the second round would also see the lines
        // of the first.
        notices_.clear();
        Config config;
        EXPECT_THAT(lines(), ElementsAre("Info: Loaded config.json from <path>", "Info: Configuration saved to <path>"))
            << objects;
        // A path with one key returns the whole section, here all the levels below the top one.
        EXPECT_EQ(config.get({"extra"}), stored["extra"]);
        EXPECT_EQ(Config().get({"extra"}), stored["extra"]) << "the written file reads back the same";
        EXPECT_TRUE(files_starting_with(config_dir(), "config.json.malformed-").empty());
    }
}

TEST_F(ConfigTest, unreadable_file_is_reported_and_the_write_failure_too) {
    // A non-empty folder in place of the file: reading fails, and so does the
    // rename over it, even for root.
    std::filesystem::create_directories(config_path() / "inside");
    // Neither the failed read nor the failed save leaves the constructor as an exception; the
    // object stays usable with the defaults.
    Config config;
    EXPECT_THAT(lines(), ElementsAre("Error reading config.json from <path>: not a regular file. Will use default "
                                     "config and attempt to save.",
                                     "Error saving configuration to <path>: Is a directory"));
    EXPECT_TRUE(std::filesystem::is_directory(config_path() / "inside"));
    // The failed save must also remove its temporary file, or one would be left behind at each
    // start.
    EXPECT_TRUE(files_starting_with(config_dir(), ".config.json.tmp").empty());
    EXPECT_EQ(config.get({"whatsapp", "base_url"}), config.tree()["whatsapp"]["base_url"]);
}

// ---- entries in the file's place that are not settings files ----------------

// What stands at config.json; each makes it in `config_dir` (which exists).
struct HostileEntry {
    // Becomes the instance's name, so it may hold only letters, digits and underscores.
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*make)(const std::filesystem::path& config_path);
    const char* read_error;
    const char* write_line;  // the save line, "<path>" for the file's path
    // The type of the entry itself after the run, with a link counted as a link and not as what it
    // points to.
    std::filesystem::file_type left_in_place;
};

// A fifo and a link to a device are neither read nor replaced by the save. The oversized file is
// still a regular file, so only its reading fails and the defaults are then written over it.
const HostileEntry kHostileEntries[] = {
    {"fifo_without_writer", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "not a regular file", "Error saving configuration to <path>: not a regular file",
     std::filesystem::file_type::fifo},
    {"link_to_dev_zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
     "not a regular file", "Error saving configuration to <path>: not a regular file",
     std::filesystem::file_type::symlink},
    {"sparse_2_5_gib_file",
     [](const std::filesystem::path& p) {
         // Growing an empty file leaves a hole on file systems with sparse files, so hardly any
         // disk space is used. The ull suffix is needed because 2560 * 1024 * 1024 is 2684354560,
         // more than a 32-bit int can hold.
         write_file(p, "");
         std::filesystem::resize_file(p, 2560ull * 1024 * 1024);
     },
     "the file is larger than 8 MiB", "Info: Configuration saved to <path>", std::filesystem::file_type::regular},
};

class HostileConfigFile : public ConfigTest, public ::testing::WithParamInterface<HostileEntry> {};

TEST_P(HostileConfigFile, fails_the_read_at_once_and_the_defaults_are_used) {
    const HostileEntry& c = GetParam();
    // The entry is made directly inside this folder and no Config has run yet to create it.
    std::filesystem::create_directories(config_dir());
    c.make(config_path());
    // The usage is taken right before and right after the construction, so that placing the entry
    // does not count towards it.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    Config config;

    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is the peak in KiB and never falls, so the difference is what the
    // construction added to it. The bound is 64 * 1024 KiB, or 64 MiB, far below the 2.5 GiB file
    // and out of reach for a reader that follows /dev/zero, which has no end.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory grown";
    EXPECT_THAT(lines(), ElementsAre("Error reading config.json from <path>: " + std::string(c.read_error) +
                                         ". Will use default config and attempt to save.",
                                     c.write_line));
    // symlink_status looks at the link itself. status would follow it and report the character
    // device behind /dev/zero.
    EXPECT_EQ(std::filesystem::symlink_status(config_path()).type(), c.left_in_place);
    EXPECT_EQ(config.get_text({"contact_details", "email"}), default_config_tree()["contact_details"]["email"]);
    EXPECT_TRUE(files_starting_with(config_dir(), ".config.json.tmp").empty());
    // A copy is kept for content that was read and found malformed. Here the read itself failed,
    // so there is nothing to set aside.
    EXPECT_TRUE(files_starting_with(config_dir(), "config.json.malformed").empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileConfigFile, ::testing::ValuesIn(kHostileEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, a_config_json_that_is_a_link_is_read_through_it_and_saved_to_its_target) {
    // Another folder and another file name, so a save that went to the link's own place could not
    // be mistaken for one to the target.
    const auto kept = data_.data_folder() / "kept" / "brenvik-config.json";
    std::filesystem::create_directories(kept.parent_path());
    write_file(kept, R"({"whatsapp": {"session": "shop01"}})");
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_symlink(kept, config_path());

    // Saves twice, once in the construction and once in the set. The link has to survive both,
    // although a plain rename onto its path would replace it with a regular file.
    Config().set({"whatsapp", "api_key"}, "saved through the link");

    EXPECT_TRUE(std::filesystem::is_symlink(config_path()));
    const Json target = Json::parse(read_file(kept));
    // The value was in the target before, so its presence after the saves shows that the load went
    // through the link too and did not start from the defaults.
    EXPECT_EQ(target["whatsapp"]["session"], "shop01");
    // Read through a Config and not from the parsed target, because the key is stored in its
    // protected form.
    EXPECT_EQ(Config().get({"whatsapp", "api_key"}), Json("saved through the link"));
    EXPECT_TRUE(files_starting_with(config_dir(), ".config.json").empty());
}

// ---- failed writes ----------------------------------------------------------

TEST_F(ConfigTest, failed_set_leaves_the_old_file_and_reports_the_error) {
    Config config;
    const std::string before = file_text();
    notices_.clear();
    {
        // Lowers the file size limit to 1024 bytes for this block, less than the settings need, so
        // the write fails partway. The limit must be gone before later code writes files again.
        FileSizeLimit limit(1024);
        config.set({"whatsapp", "session"}, "not on disk");
    }
    EXPECT_THAT(lines(), ElementsAre("Error saving configuration to <path>: File too large"));
    // The old content survives because the new text goes to a temporary file first and the real
    // one is not touched until that is complete.
    EXPECT_EQ(file_text(), before);
    EXPECT_TRUE(files_starting_with(config_dir(), ".config.json.tmp").empty());
    // The set is not undone when its save fails: this object goes on with the new value while the
    // file holds the old one.
    EXPECT_EQ(config.get({"whatsapp", "session"}), Json("not on disk"));
}

TEST_F(ConfigTest, last_save_error_tells_the_latest_write_apart) {
    Config config;
    // The construction has already saved successfully, so no error is the result of a real write
    // and not just an initial state.
    EXPECT_EQ(config.last_save_error(), std::nullopt);
    {
        FileSizeLimit limit(1024);
        config.set({"whatsapp", "session"}, "not on disk");
        EXPECT_EQ(config.last_save_error(), "File too large");
    }
    // Writes the tree as it stands. The value from the failed set is still in it, so the save can
    // be repeated without calling set again.
    config.save_config();
    // A successful save clears the earlier error, so the result speaks for the latest write and
    // not for any failure so far.
    EXPECT_EQ(config.last_save_error(), std::nullopt);
    EXPECT_EQ(Config().get({"whatsapp", "session"}), Json("not on disk"));
}

}  // namespace
}  // namespace brenvik::testing
