// Reading files that outside input names, on every system: only regular
// files, the size bound applied before a byte is read, errors that name the
// path and carry the portable codes; each system adds the entries it has
// (regular_file_cases.h).
#include "platform/regular_file.h"
#include "platform/path_text.h"
#include "tests/platform/regular_file_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

// A case whose error is left as {} holds a zero code, which tests as false and so means that the
// read must succeed with the given content.
const std::vector<ReadCase> common_cases = {
    {"regular_file",
     [](const fs::path& dir) {
         write_file(dir / "n.xml", "<r/>");
         return dir / "n.xml";
     },
     100,
     "<r/>",
     {}},
    {"empty_file",
     [](const fs::path& dir) {
         write_file(dir / "empty", "");
         return dir / "empty";
     },
     100,
     "",
     {}},
    {"file_at_the_bound",
     [](const fs::path& dir) {
         // The bound is inclusive: ten bytes with a limit of 10 are read whole, while the eleven
         // bytes of the next case fail with file_too_large.
         write_file(dir / "ten", "0123456789");
         return dir / "ten";
     },
     10,
     "0123456789",
     {}},
    {"file_over_the_bound",
     [](const fs::path& dir) {
         write_file(dir / "eleven", "0123456789A");
         return dir / "eleven";
     },
     10, "", errc(std::errc::file_too_large)},
    {"folder",
     [](const fs::path& dir) {
         fs::create_directory(dir / "folder.xml");
         return dir / "folder.xml";
     },
     100, "", platform::not_a_regular_file_error()},
};

// Joins the shared cases with those of the system being built. The system's list comes from a
// function that builds it on first call, so it does not depend on the order in which the globals
// of different source files are set up.
std::vector<ReadCase> all_cases() {
    std::vector<ReadCase> cases = common_cases;
    const auto& own = system_read_cases();
    cases.insert(cases.end(), own.begin(), own.end());
    return cases;
}

class ReadRegularFile : public ::testing::TestWithParam<ReadCase> {
protected:
    TempDir dir;
};

// Each case makes its entry in the test's own temporary folder and then takes one of two ways:
// without an error the content must match, otherwise the read must throw a system_error.
TEST_P(ReadRegularFile, reads_regular_files_and_refuses_everything_else_at_once) {
    const ReadCase& c = GetParam();
    const fs::path path = c.make(dir.path());
    if (!c.error) {
        EXPECT_EQ(platform::read_regular_file(path, c.max_bytes), c.content);
        return;
    }
    try {
        platform::read_regular_file(path, c.max_bytes);
        // Reached only when the read did not throw, which for these cases is the failure.
        ADD_FAILURE() << "read " << path;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), c.error) << e.what();
        // The message must name both the path and the reason, so that whoever sees only the text
        // can tell which file was refused and why.
        EXPECT_NE(std::string(e.what()).find(platform::path_text(path)), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.error.message()), std::string::npos) << e.what();
    }
}

// The case name becomes part of the test's name, so it must be unique across both lists and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entries, ReadRegularFile, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegularFileError, says_not_a_regular_file) {
    EXPECT_EQ(platform::not_a_regular_file_error().message(), "not a regular file");
    // A refused entry and an absent one must stay distinguishable by code.
    EXPECT_NE(platform::not_a_regular_file_error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(RegularFileHandle, reports_the_size_at_open_and_reads_in_pieces_to_the_end) {
    TempDir dir;
    write_file(dir / "doc.pdf", "%PDF-1.4 body");
    platform::RegularFile file = platform::RegularFile::open(dir / "doc.pdf");
    EXPECT_EQ(file.size(), 13u);
    // Growing the file after the open does not change the size taken then.
    write_file(dir / "doc.pdf", "%PDF-1.4 body and more");
    char buffer[5];
    std::string read;
    // Reads at most five bytes at a time until read() returns 0. The rewritten file has 22 bytes,
    // so the loop goes on past the 13 recorded at open: the stored size does not limit reading.
    for (std::size_t n; (n = file.read(buffer, sizeof buffer)) > 0;) {
        read.append(buffer, n);
    }
    EXPECT_EQ(file.size(), 13u);
    EXPECT_EQ(read, "%PDF-1.4 body and more") << "write_file rewrites in place, so the handle sees the new bytes";

    // The recorded size must travel with the handle when it is moved.
    platform::RegularFile moved = std::move(file);
    EXPECT_EQ(moved.size(), 13u);
}

}  // namespace
}  // namespace brenvik::testing
