// Starting the installer on Linux: shell-script installers, a session of
// their own, inherited descriptors.
#include "platform/process_launcher.h"
#include "tests/platform/process_launcher_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace brenvik::testing {
namespace {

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

// A script that lists its arguments' count and its open descriptors, while
// this process holds a descriptor opened without close-on-exec, like a lock
// file's.
class ScriptProbe final : public LaunchProbe {
public:
    explicit ScriptProbe(const TempDir& dir) : program_(dir / "installer.sh"), marker_(dir / "fds") {
        make_script(program_, "{ echo \"args=$#\"; ls /proc/$$/fd; } > '" + marker_.string() + ".tmp'; mv '" +
                                  marker_.string() + ".tmp' '" + marker_.string() + "'\n");
        fd_ = ::open((dir / "lock").c_str(), O_CREAT | O_RDWR, 0600);
    }
    ~ScriptProbe() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    std::filesystem::path program() const override { return program_; }
    std::optional<LaunchReport> wait_for_report() override {
        if (fd_ < 3 || !wait_for_file(marker_)) {
            return std::nullopt;
        }
        LaunchReport report;
        report.raw = read_file(marker_);
        std::istringstream lines(report.raw);
        std::string line;
        std::getline(lines, line);
        if (line.rfind("args=", 0) == 0) {
            report.arguments = std::stoi(line.substr(5));
        }
        // The shell itself holds 0-2 and the redirection target.
        report.had_our_handle = report.raw.find("\n" + std::to_string(fd_) + "\n") != std::string::npos;
        return report;
    }

private:
    std::filesystem::path program_;
    std::filesystem::path marker_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<LaunchProbe> make_launch_probe(const TempDir& dir) {
    return std::make_unique<ScriptProbe>(dir);
}

std::vector<std::filesystem::path> unstartable_programs(const TempDir& dir) {
    write_file(dir / "not-executable", "#!/bin/sh\n");
    return {dir / "not-executable", dir / "missing"};
}

}  // namespace brenvik::testing
