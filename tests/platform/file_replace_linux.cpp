// Whole-file replace on Linux: links, FIFOs and loops of links in the
// target's place, and the process ids that name temporaries.
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "tests/platform/file_replace_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

// A process id that no process has any more.
pid_t dead_pid() {
    // The child ends at once and is reaped here, so the returned id names neither a running
    // process nor a zombie. Without the waitpid the zombie would keep the id, and a signal-0 probe
    // would still find it.
    const pid_t pid = ::fork();
    // _exit skips static destructors and the flushing of stdio buffers copied by the fork, so the
    // child neither cleans up the test program's state nor prints its pending output twice.
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A child that waits until it is killed.
class LiveChild {
public:
    // The child must not leave this constructor: it would go on running the tests as a second copy
    // of the program.
    LiveChild() : pid_(::fork()) {
        if (pid_ == 0) {
            // pause returns after a signal handler has run, so the loop sends the child back to
            // waiting.
            for (;;) {
                ::pause();
            }
        }
    }
    // SIGKILL cannot be caught or ignored, so the waitpid after it is sure to end, and it leaves
    // no zombie behind.
    ~LiveChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Bare names in a set make comparisons independent of the order in which the directory is read.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The files in `folder` other than `except`, to find stray temporaries.
std::set<std::string> others(const fs::path& folder, const std::set<std::string>& except) {
    std::set<std::string> names = entries(folder);
    // Erasing a name that is not there does nothing, so a missing `except` file goes unnoticed
    // here; callers check that file themselves.
    for (const auto& name : except) {
        names.erase(name);
    }
    return names;
}

TEST(FileReplace, a_link_keeps_pointing_at_its_target_which_receives_the_content) {
    TempDir dir;
    fs::create_directories(dir / "settings" / "real");
    const fs::path real = dir / "settings" / "real" / "config.json";
    write_file(real, "old");
    ::chmod(real.c_str(), 0640);
    struct Case {
        const char* name;
        fs::path link_to;  // what the link at config.json names
    };
    const Case cases[] = {
        {"absolute link", real},
        {"relative link", fs::path("..") / "settings" / "real" / "config.json"},
        {"link to a link", dir / "settings" / "hop.json"},
    };
    // The second hop is relative to settings, not to the data folder the chain starts in, so each
    // link must be resolved against its own parent.
    fs::create_symlink(fs::path("real") / "config.json", dir / "settings" / "hop.json");
    for (const auto& c : cases) {
        // The index comes from the element's address, which needs `c` to be a reference into
        // `cases`; it gives data-0, data-1 and data-2.
        const fs::path data = dir / (std::string("data-") + std::to_string(&c - cases));
        fs::create_directories(data);
        fs::create_symlink(c.link_to, data / "config.json");

        // All three cases write to the same real file, so the content carries the case's name:
        // what an earlier round left cannot pass for this one's.
        platform::replace_file_contents(data / "config.json", std::string("new by ") + c.name);

        EXPECT_TRUE(fs::is_symlink(data / "config.json")) << c.name;
        EXPECT_EQ(fs::read_symlink(data / "config.json"), c.link_to) << c.name;
        EXPECT_EQ(read_file(real), std::string("new by ") + c.name);
        // The mode set before the loop has to survive each replace; a new file with default
        // permissions would fail here.
        EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640)) << c.name;
        EXPECT_EQ(others(data, {"config.json"}), std::set<std::string>{}) << c.name;
    }
    // A temporary could also have been made beside the real file rather than beside the link, so
    // both folders are checked.
    EXPECT_EQ(others(dir / "settings" / "real", {"config.json"}), std::set<std::string>{});
}

TEST(FileReplace, a_dangling_link_gets_its_target_made) {
    TempDir dir;
    // The link's text is relative, so the file to be made is elsewhere.json in the same folder.
    fs::create_symlink("elsewhere.json", dir / "config.json");
    platform::replace_file_contents(dir / "config.json", "made");
    EXPECT_TRUE(fs::is_symlink(dir / "config.json"));
    EXPECT_EQ(read_file(dir / "elsewhere.json"), "made");
}

TEST(FileReplace, a_fifo_in_the_files_place_or_at_the_end_of_a_link_is_left_alone) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "linked.json");
    // Nothing reads the FIFO, so a replace that simply opened it for writing would block here
    // instead of throwing.
    for (const char* name : {"fifo", "linked.json"}) {
        try {
            platform::replace_file_contents(dir / name, "new");
            ADD_FAILURE() << name << " was replaced";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), platform::not_a_regular_file_error()) << name;
        }
    }
    // symlink_status does not follow links, so this looks at the entry itself.
    EXPECT_EQ(fs::symlink_status(dir / "fifo").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(dir / "linked.json"));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"fifo", "linked.json"}));
}

TEST(FileReplace, a_loop_of_links_fails_and_leaves_both) {
    TempDir dir;
    // a.json names b.json and b.json names a.json, so following either one never reaches a file.
    fs::create_symlink("b.json", dir / "a.json");
    fs::create_symlink("a.json", dir / "b.json");
    try {
        platform::replace_file_contents(dir / "a.json", "new");
        ADD_FAILURE() << "replaced a loop";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
}

class ForkedProcesses final : public ProcessIds {
public:
    // The short-lived child is forked and reaped first, as `dead_` is declared before `live_`.
    ForkedProcesses() : dead_(dead_pid()) {}
    // The ended child is reaped: its id is free, and not soon taken again.
    std::string ended() const override { return std::to_string(dead_); }
    std::string running() const override { return std::to_string(live_.pid()); }
    std::string own() const override { return std::to_string(::getpid()); }

private:
    pid_t dead_;
    // Its destructor kills the child, so the id from running() stays a live process's exactly as
    // long as this object exists.
    LiveChild live_;
};

}  // namespace

std::unique_ptr<ProcessIds> make_process_ids() {
    return std::make_unique<ForkedProcesses>();
}

bool can_make_links() {
    // With true, the shared test also puts a link with a dead process's id beside the target and
    // expects it to stay.
    return true;
}

}  // namespace brenvik::testing
