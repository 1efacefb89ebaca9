// The start at log-in on Linux: the desktop entry in the autostart folder.
#include "platform/autostart.h"

#include "brenvik/desktop_entry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

// Points the autostart code at a folder inside a temporary directory, so the tests never touch the
// real log-in entries of whoever runs them. TearDown lifts the override before dir_ is destroyed.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override { platform::autostart::override_location(folder()); }
    void TearDown() override { platform::autostart::override_location(std::nullopt); }

    // Neither "config" nor "autostart" exists at first, so switching on has to create two levels.
    fs::path folder() const { return dir_.path() / "config" / "autostart"; }
    fs::path entry() const { return folder() / (std::string(DESKTOP_APP_ID) + ".desktop"); }

    TempDir dir_;
};

TEST_F(Autostart, on_creates_missing_folders_and_off_twice_is_no_error) {
    EXPECT_FALSE(platform::autostart::is_enabled());
    platform::autostart::set_enabled(true);
    EXPECT_TRUE(platform::autostart::is_enabled());
    // The line feed in front ties the match to the start of a line, and the slash requires an
    // absolute program path.
    EXPECT_NE(read_file(entry()).find("\nExec=/"), std::string::npos);
    // On again rewrites the same entry.
    platform::autostart::set_enabled(true);
    EXPECT_TRUE(platform::autostart::is_enabled());
    platform::autostart::set_enabled(false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_NO_THROW(platform::autostart::set_enabled(false));
    EXPECT_FALSE(platform::autostart::is_enabled());
}

TEST_F(Autostart, a_folder_in_the_entrys_place_is_off_and_cannot_be_replaced_or_removed) {
    // The entry's own path becomes a folder. The content matters: an empty folder could be deleted
    // by an ordinary remove call, and the error expected below would not arise.
    fs::create_directories(entry() / "inside");
    EXPECT_FALSE(platform::autostart::is_enabled());
    EXPECT_THROW(platform::autostart::set_enabled(true), std::system_error);
    try {
        platform::autostart::set_enabled(false);
        FAIL() << "removing a folder with content succeeded";
    } catch (const std::system_error& e) {
        // rfind with position 0 tests for a prefix; the system's own wording after the colon is
        // left open.
        EXPECT_EQ(std::string(e.what()).rfind("Could not remove " + entry().string() + ": ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(entry()));
}

TEST_F(Autostart, a_folder_without_write_permission_fails_with_the_systems_error) {
    // Permission bits do not hold root back, so the write would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    // The folder has to exist before its write permission is taken away; otherwise the failure
    // would come from creating it.
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0555);
    try {
        platform::autostart::set_enabled(true);
        FAIL() << "wrote into a read-only folder";
    } catch (const std::system_error& e) {
        // Comparing with std::errc goes through the error category, so the system's EACCES matches
        // without naming the raw number.
        EXPECT_EQ(e.code(), std::errc::permission_denied);
        EXPECT_EQ(std::string(e.what()).rfind("Could not write " + entry().string(), 0), 0u) << e.what();
    }
    ::chmod(folder().c_str(), 0755);
    // The failed write must not leave an entry behind that counts as switched on.
    EXPECT_FALSE(platform::autostart::is_enabled());
}

}  // namespace
}  // namespace brenvik::testing
