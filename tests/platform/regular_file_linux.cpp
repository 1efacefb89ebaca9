// Reading files that outside input names: only regular files, and the size
// bound applied before a byte is read.
#include "platform/regular_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;

// The peak resident size of this process so far, in bytes.
std::uint64_t peak_resident_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// A file of `size` bytes that holds no data blocks.
void make_sparse_file(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

struct Case {
    const char* name;
    // Makes the entry in `dir` and returns its path.
    std::function<fs::path(const fs::path& dir)> make;
    std::uint64_t max_bytes;
    // Expected outcome: the content, or the error.
    std::string content;
    std::error_code error;
};

std::error_code errc(std::errc e) {
    return std::make_error_code(e);
}

const Case kCases[] = {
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
    {"fifo_without_writer",
     [](const fs::path& dir) {
         ::mkfifo((dir / "x.xml").c_str(), 0600);
         return dir / "x.xml";
     },
     100, "", platform::not_a_regular_file_error()},
    {"dev_zero", [](const fs::path&) { return fs::path("/dev/zero"); }, 100, "", platform::not_a_regular_file_error()},
    {"dev_null", [](const fs::path&) { return fs::path("/dev/null"); }, 100, "", platform::not_a_regular_file_error()},
    {"symlink_to_dev_zero",
     [](const fs::path& dir) {
         fs::create_symlink("/dev/zero", dir / "x.xml");
         return dir / "x.xml";
     },
     100, "", platform::not_a_regular_file_error()},
    {"folder",
     [](const fs::path& dir) {
         fs::create_directory(dir / "folder.xml");
         return dir / "folder.xml";
     },
     100, "", platform::not_a_regular_file_error()},
    {"symlink_to_folder",
     [](const fs::path& dir) {
         fs::create_symlink(dir, dir / "link.xml");
         return dir / "link.xml";
     },
     100, "", platform::not_a_regular_file_error()},
    {"process_environment", [](const fs::path&) { return fs::path("/proc/self/environ"); }, 100, "",
     platform::not_a_regular_file_error()},
    {"absent", [](const fs::path& dir) { return dir / "absent.xml"; }, 100, "",
     errc(std::errc::no_such_file_or_directory)},
    {"dangling_symlink",
     [](const fs::path& dir) {
         fs::create_symlink(dir / "gone", dir / "dangling.xml");
         return dir / "dangling.xml";
     },
     100, "", errc(std::errc::no_such_file_or_directory)},
};

class ReadRegularFile : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
};

TEST_P(ReadRegularFile, reads_regular_files_and_refuses_everything_else_at_once) {
    const Case& c = GetParam();
    const fs::path path = c.make(dir.path());
    if (!c.error) {
        EXPECT_EQ(platform::read_regular_file(path, c.max_bytes), c.content);
        return;
    }
    try {
        platform::read_regular_file(path, c.max_bytes);
        ADD_FAILURE() << "read " << path;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), c.error) << e.what();
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.error.message()), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadRegularFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegularFileError, says_not_a_regular_file) {
    EXPECT_EQ(platform::not_a_regular_file_error().message(), "not a regular file");
    EXPECT_NE(platform::not_a_regular_file_error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(ReadRegularFileSize, a_huge_sparse_file_is_refused_before_a_byte_is_read) {
    TempDir dir;
    const fs::path path = dir / "big.xml";
    make_sparse_file(path, 2560 * MiB);
    const std::uint64_t before = peak_resident_bytes();
    try {
        platform::read_regular_file(path, 16 * MiB);
        ADD_FAILURE() << "read a 2.5 GiB file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large) << e.what();
    }
    EXPECT_LT(peak_resident_bytes() - before, 64 * MiB);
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
    for (std::size_t n; (n = file.read(buffer, sizeof buffer)) > 0;) {
        read.append(buffer, n);
    }
    EXPECT_EQ(file.size(), 13u);
    EXPECT_EQ(read, "%PDF-1.4 body and more") << "write_file rewrites in place, so the handle sees the new bytes";

    platform::RegularFile moved = std::move(file);
    EXPECT_EQ(moved.size(), 13u);
}

TEST(RegularFileHandle, opening_a_fifo_neither_blocks_nor_takes_the_writers_place) {
    TempDir dir;
    const fs::path fifo = dir / "x.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(platform::RegularFile::open(fifo), std::system_error);
    // A writer that opens without blocking finds no reader: the refused open
    // left nothing behind.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(errno, ENXIO);
    if (writer >= 0) {
        ::close(writer);
    }
}

}  // namespace
}  // namespace brenvik::testing
