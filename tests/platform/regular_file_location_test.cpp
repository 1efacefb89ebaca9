// Where an opened file lies, told from the opened file itself: the contract
// is the same on both systems; links and hard links where the system has them.
#include "platform/regular_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

// Builds a fresh tree for each test. BrenvikExport begins with the name of its neighbour Brenvik,
// so a check that merely compared path text by prefix would wrongly put its file inside Brenvik.
class RegularFileLocation : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "Brenvik" / "logs");
        fs::create_directories(dir / "BrenvikExport");
        fs::create_directories(dir / "other");
        write_file(dir / "Brenvik" / "config.json", "{}");
        write_file(dir / "Brenvik" / "logs" / "app.log", "log");
        write_file(dir / "BrenvikExport" / "INV.pdf", "%PDF");
        write_file(dir / "other" / "INV.pdf", "%PDF");
    }
    // Opens the file only for the length of the question. An empty answer means the place could
    // not be told; it equals neither true nor false, so comparing with either also demands that an
    // answer was given.
    std::optional<bool> below(const fs::path& file, const fs::path& folder) {
        return platform::RegularFile::open(file).lies_below(folder);
    }
    TempDir dir;
};

TEST_F(RegularFileLocation, a_file_lies_below_its_folders_and_no_other) {
    const fs::path own = dir / "Brenvik";
    EXPECT_EQ(below(own / "config.json", own), true);
    EXPECT_EQ(below(own / "logs" / "app.log", own), true);
    EXPECT_EQ(below(own / "logs" / "app.log", dir.path()), true);
    // The path passes through logs but ends at Brenvik/config.json, so the dots must be resolved
    // before the folders are compared.
    EXPECT_EQ(below(own / "logs" / ".." / "config.json", own), true);
    // Beside the folder, with a name that begins like it.
    EXPECT_EQ(below(dir / "BrenvikExport" / "INV.pdf", own), false);
    EXPECT_EQ(below(dir / "other" / "INV.pdf", own), false);
    EXPECT_EQ(below(own / "config.json", own / "logs"), false);
    // A folder that is not there holds nothing; a file is no folder.
    EXPECT_EQ(below(own / "config.json", dir / "missing"), false);
    EXPECT_EQ(below(own / "logs" / "app.log", own / "config.json"), false);
}

// One handle is asked twice, before and after the rename. The answer turns from false to true, so
// it cannot rest on the path given to open() or on a result kept from the first call.
TEST_F(RegularFileLocation, a_file_moved_after_it_was_opened_is_judged_where_it_is_now) {
    const platform::RegularFile file = platform::RegularFile::open(dir / "other" / "INV.pdf");
    EXPECT_EQ(file.lies_below(dir / "Brenvik"), false);
    fs::rename(dir / "other" / "INV.pdf", dir / "Brenvik" / "moved.pdf");
    EXPECT_EQ(file.lies_below(dir / "Brenvik"), true);
}

TEST_F(RegularFileLocation, a_file_deleted_after_it_was_opened_cannot_be_placed) {
    const platform::RegularFile file = platform::RegularFile::open(dir / "other" / "INV.pdf");
    std::error_code ec;
    fs::remove(dir / "other" / "INV.pdf", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The handle is still open but its name is gone. The answer must be empty rather than false,
    // because false would claim that the file is known to lie elsewhere.
    EXPECT_EQ(file.lies_below(dir / "other"), std::nullopt);
}

// Identity and place are separate questions: both names lead to one file, so the identities match,
// yet the handle opened through other/hard.pdf is placed in other, not in Brenvik where the first
// name is.
TEST_F(RegularFileLocation, a_hard_link_is_the_same_file_and_lies_where_it_was_opened) {
    std::error_code ec;
    fs::create_hard_link(dir / "Brenvik" / "config.json", dir / "other" / "hard.pdf", ec);
    if (ec) {
        GTEST_SKIP() << "no hard links here: " << ec.message();
    }
    const platform::RegularFile linked = platform::RegularFile::open(dir / "other" / "hard.pdf");
    const platform::RegularFile own = platform::RegularFile::open(dir / "Brenvik" / "config.json");
    EXPECT_TRUE(platform::same_file(linked.current_identity(), own.current_identity()));
    // The counter-check: a different file in the same folder must not match, or a comparison that
    // says yes to everything would pass.
    EXPECT_FALSE(platform::same_file(linked.current_identity(),
                                     platform::RegularFile::open(dir / "other" / "INV.pdf").current_identity()));
    EXPECT_EQ(linked.lies_below(dir / "other"), true);
}

TEST_F(RegularFileLocation, a_link_is_judged_by_the_file_it_ends_at) {
    std::error_code ec;
    fs::create_symlink(dir / "Brenvik" / "config.json", dir / "other" / "link.pdf", ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    // Uses the throwing overload, since the file link above has already shown that links can be
    // made here.
    fs::create_directory_symlink(dir / "Brenvik", dir / "other" / "own");
    // Opening link.pdf follows it to Brenvik/config.json, so the file lies in Brenvik and not in
    // the folder that holds the link.
    EXPECT_EQ(below(dir / "other" / "link.pdf", dir / "Brenvik"), true);
    EXPECT_EQ(below(dir / "other" / "link.pdf", dir / "other"), false);
    // The folder asked about may itself be a link.
    EXPECT_EQ(below(dir / "Brenvik" / "logs" / "app.log", dir / "other" / "own"), true);
    // Here the link is a folder in the middle of the file's path, and it too is followed to its
    // target.
    EXPECT_EQ(below(dir / "other" / "own" / "config.json", dir / "Brenvik"), true);
}

}  // namespace
}  // namespace brenvik::testing
