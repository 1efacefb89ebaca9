#include "platform/process_launcher.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace brenvik {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool wait_for_file(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path) && !read_file(path).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void make_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(ProcessLauncher, starts_the_program_without_arguments_in_its_own_session_and_returns_at_once) {
    TempDir dir;
    const auto marker = dir / "marker";
    // The script outlives the call: it waits a moment before writing.
    make_script(dir / "installer.sh",
                "sleep 0.3\necho \"args=$# sid=$(ps -o sid= -p $$) pid=$$\" > '" + marker.string() + "'\n");
    const auto before = std::chrono::steady_clock::now();
    platform::start_detached(dir / "installer.sh");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_TRUE(wait_for_file(marker));
    const auto text = read_file(marker);
    EXPECT_NE(text.find("args=0 "), std::string::npos) << text;
    // The program runs in a session of its own, apart from ours.
    const auto sid = text.substr(text.find("sid=") + 4, text.find(" pid=") - text.find("sid=") - 4);
    EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0))) << text;
}

TEST(ProcessLauncher, does_not_hand_open_descriptors_to_the_program) {
    TempDir dir;
    const auto marker = dir / "fds";
    make_script(dir / "installer.sh", "ls /proc/$$/fd > '" + marker.string() + ".tmp'; mv '" + marker.string() +
                                          ".tmp' '" + marker.string() + "'\n");
    // A descriptor opened without close-on-exec, like a lock file's.
    const int fd = ::open((dir / "lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 3);
    platform::start_detached(dir / "installer.sh");
    ASSERT_TRUE(wait_for_file(marker));
    ::close(fd);
    std::string listed = read_file(marker);
    // The shell itself holds 0-2 and the redirection target.
    EXPECT_EQ(listed.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << listed;
}

TEST(ProcessLauncher, reports_a_program_that_cannot_be_started) {
    TempDir dir;
    write_file(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_THROW(platform::start_detached(dir / "not-executable"), std::system_error);
    EXPECT_THROW(platform::start_detached(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace brenvik
