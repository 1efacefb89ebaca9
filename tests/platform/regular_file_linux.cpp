// Reading files on Linux: FIFOs, devices, links and kernel files refused, a
// huge sparse file refused before a byte is read, a FIFO's open that
// neither blocks nor takes a writer's place.
#include "platform/regular_file.h"
#include "tests/platform/regular_file_cases.h"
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
#include <vector>

namespace brenvik::testing {

namespace fs = std::filesystem;

// FIFOs, devices, links, the kernel's own files and absent names.
const std::vector<ReadCase>& system_read_cases() {
    static const std::vector<ReadCase> cases = {
        {"fifo_without_writer",
         [](const fs::path& dir) {
             ::mkfifo((dir / "x.xml").c_str(), 0600);
             return dir / "x.xml";
         },
         100, "", platform::not_a_regular_file_error()},
        {"dev_zero", [](const fs::path&) { return fs::path("/dev/zero"); }, 100, "",
         platform::not_a_regular_file_error()},
        {"dev_null", [](const fs::path&) { return fs::path("/dev/null"); }, 100, "",
         platform::not_a_regular_file_error()},
        {"symlink_to_dev_zero",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/zero", dir / "x.xml");
             return dir / "x.xml";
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
        {"dangling_symlink",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "gone", dir / "dangling.xml");
             return dir / "dangling.xml";
         },
         100, "", errc(std::errc::no_such_file_or_directory)},
        {"absent", [](const fs::path& dir) { return dir / "absent.xml"; }, 100, "",
         errc(std::errc::no_such_file_or_directory)},
    };
    return cases;
}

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
