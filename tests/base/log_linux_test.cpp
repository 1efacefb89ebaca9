// What the daily log's files are on Linux: their modes, a FIFO at their
// name, a disk that takes no more.
#include "app/base/log.h"
#include "platform/own_file.h"
#include "platform/regular_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <filesystem>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// A new log file or journal can be read (and written) by whoever may read
// (and write) the data folder, never by more, and the umask still narrows it.
TEST(OwnFileModes, a_new_file_takes_the_data_folders_read_and_write_bits) {
    struct Case {
        mode_t folder, umask, file;
    };
    const Case cases[] = {
        {0700, 0, 0600}, {0750, 0, 0640},   {0755, 0, 0644},   {0775, 0, 0664},
        {0777, 0, 0666}, {0777, 022, 0644}, {0770, 077, 0600}, {01777, 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << "folder " << c.folder << ", umask " << c.umask);
        TempDir dir;
        const fs::path data = dir.path() / "Brenvik";
        fs::create_directories(data / "logs");
        ASSERT_EQ(::chmod(data.c_str(), c.folder), 0);
        const Umask mask(c.umask);

        ASSERT_EQ(log::open_daily_log({data / "logs", data}).outcome, log::DailyLogStart::opened);
        log::close_log_file();
        EXPECT_EQ(mode_of(data / "logs" / log::daily_log_name(std::chrono::system_clock::now())), c.file);

        EXPECT_FALSE(platform::create_own_file(data / "history.sqlite3", data));
        EXPECT_EQ(mode_of(data / "history.sqlite3"), c.file);
        ::chmod(data.c_str(), 0700);
    }
}

TEST(OwnFileModes, an_existing_file_keeps_its_modes_and_content) {
    TempDir dir;
    const fs::path file = dir.path() / "history.sqlite3";
    testing::write_file(file, "data");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_FALSE(platform::create_own_file(file, dir.path()));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(testing::read_file(file), "data");
}

// A FIFO at the name would hold an ordinary open until a reader came.
TEST(OwnFileKinds, a_fifo_or_a_link_at_the_name_is_refused_at_once) {
    TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path target = dir.path() / "target";
    testing::write_file(target, "x");
    fs::create_symlink(target, dir.path() / "link");
    fs::create_symlink(dir.path() / "absent", dir.path() / "dangling");
    for (const char* name : {"fifo", "link", "dangling"}) {
        SCOPED_TRACE(name);
        std::error_code error;
        EXPECT_EQ(platform::open_own_file_for_append(dir.path() / name, dir.path(), error), nullptr);
        EXPECT_EQ(error, platform::not_a_regular_file_error());
        EXPECT_EQ(platform::create_own_file(dir.path() / name, dir.path()), platform::not_a_regular_file_error());
    }
    EXPECT_EQ(testing::read_file(target), "x");
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST(LogFailure, a_record_the_file_cannot_take_still_reaches_the_queue) {
    TempDir dir;
    LogCapture capture;
    ASSERT_TRUE(log::open_log_file(dir.path() / "app.log"));
    {
        const testing::FileSizeLimit full(8);  // the first record is longer
        log::info("disk is full");
        log::warning("still here");
    }
    log::close_log_file();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"disk is full", "still here"}));
}

}  // namespace
}  // namespace brenvik
