// Shared pieces of the configuration tests: the fixture files, a data folder
// with notice capture, and small readers of the written file.
#pragma once

#include "configuration/config.h"
#include "tests/support/notice_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::testing {

// A fixture file from tests/configuration/fixtures, with the placeholder
// "@LOGO_DATA_URL@" replaced by the embedded logo.
std::string fixture(const std::string& name);

// Files in `folder` whose names begin with `prefix`.
std::vector<std::filesystem::path> files_starting_with(const std::filesystem::path& folder, const std::string& prefix);

// Top-level or section member names in order.
std::vector<std::string> keys_of(const Json& object);

class ConfigTest : public ::testing::Test {
protected:
    std::filesystem::path config_path() const { return data_.config_path(); }
    std::filesystem::path config_dir() const { return data_.config_dir(); }
    std::string file_text() const { return read_file(config_path()); }
    Json file_json() const { return Json::parse(file_text()); }
    void write_config(const std::string& text) const;
    void write_config(const Json& tree) const;
    void write_config(const char* text) const { write_config(std::string(text)); }
    // The captured lines with the config file's path shown as "<path>".
    std::vector<std::string> lines() const;

    ScopedDataFolder data_;
    NoticeCapture notices_;
};

}  // namespace brenvik::testing
