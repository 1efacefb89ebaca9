// The Linux single-instance guard across real processes: the lock file in
// the data folder, held by a forked child and probed from this process.
#include "platform/instance_guard.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

// A child process that takes the guard, says so through a pipe and waits to
// be killed.
class Holder {
public:
    explicit Holder(const fs::path& folder, std::optional<uid_t> as_user = std::nullopt) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (as_user && ::setuid(*as_user) != 0) {
                ::_exit(3);
            }
            const char taken = platform::acquire_instance_guard(folder).only_instance ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) {
                ::_exit(4);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        if (pid_ > 0 && ::read(ready[0], &answer, 1) == 1) {
            took_ = answer == 'y';
        }
        ::close(ready[0]);
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool took_guard() const { return took_; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool took_ = false;
};

// Whether a process of `user` finds the guard free (run in a forked child).
std::optional<bool> probe_as(const fs::path& folder, uid_t user) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(user) != 0) {
            ::_exit(3);
        }
        const auto guard = platform::acquire_instance_guard(folder);
        ::_exit(!guard.unavailable.empty() ? 2 : guard.only_instance ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

TEST(InstanceGuard, a_second_process_on_the_same_folder_gives_way_until_the_first_ends_even_by_sigkill) {
    TempDir data;
    Holder first(data.path());
    ASSERT_TRUE(first.took_guard());
    EXPECT_TRUE(fs::is_regular_file(data.path() / "instance.lock"));

    const auto second = platform::acquire_instance_guard(data.path());
    EXPECT_FALSE(second.only_instance);
    EXPECT_EQ(second.unavailable, "");
    // Another data folder is another guard.
    TempDir other;
    EXPECT_TRUE(platform::acquire_instance_guard(other.path()).only_instance);

    // The file stays behind; a kill frees the lock all the same.
    first.kill();
    const auto after = platform::acquire_instance_guard(data.path());
    EXPECT_TRUE(after.only_instance);
    EXPECT_EQ(after.unavailable, "");
}

// The machine-wide folder is shared by every account: the guard made by one
// account under a strict umask still stops another's second copy.
TEST(InstanceGuard, another_account_finds_the_running_instance_in_a_shared_folder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a probe as another account";
    }
    TempDir data;
    ::chmod(data.path().c_str(), 0777);
    const mode_t previous = ::umask(077);
    Holder first(data.path());
    ::umask(previous);
    ASSERT_TRUE(first.took_guard());
    EXPECT_EQ(probe_as(data.path(), 4242), std::optional<bool>(false));
    first.kill();
    EXPECT_EQ(probe_as(data.path(), 4242), std::optional<bool>(true));
}

// Whatever stands at the lock file's name in its place is never followed or
// waited on: no guard then, and the program runs as the only instance with
// the reason in hand (start-up logs it).
TEST(InstanceGuard, a_link_a_fifo_or_a_missing_folder_give_no_guard_and_follow_nothing) {
    TempDir data;
    const fs::path lock = data.path() / "instance.lock";
    const fs::path elsewhere = data.path() / "elsewhere";
    fs::create_symlink(elsewhere, lock);
    auto guard = platform::acquire_instance_guard(data.path());
    EXPECT_TRUE(guard.only_instance);
    EXPECT_EQ(guard.unavailable.rfind(lock.string() + ": ", 0), 0u) << guard.unavailable;
    EXPECT_FALSE(fs::exists(elsewhere)) << "the link was followed";

    fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    guard = platform::acquire_instance_guard(data.path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited on the FIFO";
    EXPECT_TRUE(guard.only_instance);
    EXPECT_EQ(guard.unavailable, lock.string() + ": not a regular file");

    guard = platform::acquire_instance_guard(data.path() / "missing");
    EXPECT_TRUE(guard.only_instance);
    EXPECT_NE(guard.unavailable, "");
}

}  // namespace
}  // namespace brenvik::testing
