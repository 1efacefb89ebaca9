/*
 * Sets up input files for the configuration tests and turns what a run leaves behind into values
 * that are easy to compare. A file given to write_config has to be in place before the Config that
 * should load it is constructed.
 */
#include "tests/configuration/config_test_support.h"

#include "brenvik/logo_data_url.h"

#include <gtest/gtest.h>

namespace brenvik::testing {

std::string fixture(const std::string& name) {
    std::string text = read_file(std::filesystem::path(BRENVIK_CONFIG_FIXTURES) / name);
    EXPECT_FALSE(text.empty()) << "missing fixture " << name;
    const std::string placeholder = "@LOGO_DATA_URL@";
    // One replacement at most: a second placeholder in the same fixture would stay.
    if (const auto at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), LOGO_DATA_URL);
    }
    return text;
}

std::vector<std::filesystem::path> files_starting_with(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    // Directory order is unspecified, so callers must not rely on the order of the result.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

void ConfigTest::write_config(const std::string& text) const {
    std::filesystem::create_directories(config_dir());
    write_file(config_path(), text);
}

void ConfigTest::write_config(const Json& tree) const {
    write_config(tree.dump(2));
}

std::vector<std::string> ConfigTest::lines() const {
    std::vector<std::string> result = notices_.lines();
    const std::string path = config_path().string();
    for (auto& line : result) {
        // The search resumes at the replaced spot, so a line that names the path twice has both
        // places shortened.
        for (auto at = line.find(path); at != std::string::npos; at = line.find(path, at)) {
            line.replace(at, path.size(), "<path>");
        }
    }
    return result;
}

}  // namespace brenvik::testing
