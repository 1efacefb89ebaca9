// Start-up of the real binary with its own data folder.
#include "platform/instance_guard.h"
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

std::string today_log_name() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char name[32];
    std::strftime(name, sizeof name, "app_%Y-%m-%d.log", &local);
    return name;
}

// Runs the brenvik binary with the given environment changes.
class Brenvik {
public:
    // `in_child` runs in the child between fork and exec.
    explicit Brenvik(const QProcessEnvironment& env, std::function<void()> in_child = {}) {
        process_.setProcessEnvironment(env);
        if (in_child) {
            process_.setChildProcessModifier(in_child);
        }
        process_.setProgram(QString::fromUtf8(BRENVIK_BINARY));
        process_.start();
        process_.waitForStarted(10000);
    }
    ~Brenvik() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    void signal(int sig) { ::kill(static_cast<pid_t>(pid()), sig); }
    // Exit status after a normal end, -1 when it crashed or did not end.
    int wait_exit(int ms = 15000) {
        if (!process_.waitForFinished(ms) || process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return process_.exitCode();
    }
    // Returns once the program has written its first standard output: it
    // is past the dynamic loader and inside its own start-up.
    bool wait_first_output(int ms = 15000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (process_.bytesAvailable() == 0 && std::chrono::steady_clock::now() < deadline) {
            if (process_.state() != QProcess::Running) {
                return false;
            }
            process_.waitForReadyRead(1);
        }
        return process_.bytesAvailable() > 0;
    }
    std::string stdout_text() {
        if (process_.state() == QProcess::Running) {
            process_.waitForReadyRead(10);  // QProcess reads only inside a wait or an event loop
        }
        out_ += process_.readAllStandardOutput().toStdString();
        return out_;
    }
    std::string stderr_text() {
        if (process_.state() == QProcess::Running) {
            process_.waitForReadyRead(10);
        }
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }

private:
    QProcess process_;
    std::string out_;
    std::string err_;
};

QProcessEnvironment env_with_data_folder(const fs::path& folder) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ALLUSERSPROFILE", QString::fromStdString(folder.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

bool wait_until(const std::function<bool()>& condition, int ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The window logs its loaded settings once it is built: the program is up.
bool window_is_up(const fs::path& log) {
    return read_file(log).find("Config loaded - Session: ") != std::string::npos;
}

// The first instance's line when a second start asked for its window.
constexpr char kBroughtForward[] = "Another start of Brenvik asked for this window: it is brought forward.";

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

TEST(Startup, first_start_creates_folder_config_and_days_log_and_ends_on_sigterm_with_status_0) {
    TempDir data;
    const fs::path brenvik_dir = data.path() / "Brenvik";
    const fs::path log = brenvik_dir / "logs" / today_log_name();
    Brenvik app(env_with_data_folder(data.path()));
    ASSERT_TRUE(wait_until([&] { return window_is_up(log); })) << app.stdout_text();
    EXPECT_TRUE(fs::is_regular_file(brenvik_dir / "config.json"));

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    const std::string out = app.stdout_text();
    const std::string config = (brenvik_dir / "config.json").string();
    // The snapshot creates the file, the second construction loads it again;
    // nothing after the first write changes it, so it is written once.
    EXPECT_EQ(out.find("Info: config.json not found at " + config + ". Creating a default config.\n"), 0u) << out;
    EXPECT_NE(out.find("Info: Loaded config.json from " + config + "\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "Info: Configuration saved to " + config + "\n"), 1u) << out;
    EXPECT_NE(read_file(log).find("[INFO] Quitting application..."), std::string::npos);
}

TEST(Startup, sigint_also_quits_with_status_0) {
    TempDir data;
    const fs::path log = data.path() / "Brenvik" / "logs" / today_log_name();
    Brenvik app(env_with_data_folder(data.path()));
    ASSERT_TRUE(wait_until([&] { return window_is_up(log); }));
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Startup, without_allusersprofile_everything_lives_under_the_home_config_folder) {
    TempDir home;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("ALLUSERSPROFILE");
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const fs::path brenvik_dir = home.path() / ".config" / "Brenvik";
    Brenvik app(env);
    ASSERT_TRUE(wait_until([&] { return window_is_up(brenvik_dir / "logs" / today_log_name()); }));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_TRUE(fs::is_regular_file(brenvik_dir / "config.json"));
    EXPECT_NE(app.stdout_text().find("Warning: ALLUSERSPROFILE not found, falling back to " + brenvik_dir.string()),
              std::string::npos)
        << app.stdout_text();
}

TEST(Startup, a_second_instance_gives_way_without_a_window_and_the_first_keeps_running) {
    TempDir data;
    const fs::path log = data.path() / "Brenvik" / "logs" / today_log_name();
    Brenvik first(env_with_data_folder(data.path()));
    ASSERT_TRUE(wait_until([&] { return window_is_up(log); }));

    const std::string config_before = read_file(data.path() / "Brenvik" / "config.json");
    Brenvik second(env_with_data_folder(data.path()));
    // The second one asks the first to come forward, then waits on its box.
    ASSERT_TRUE(wait_until([&] { return count(read_file(log), kBroughtForward) == 1; })) << read_file(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(second.running());
    EXPECT_EQ(count(read_file(log), "Config loaded - Session: "), 1u) << "the second instance built a window";
    // (The first instance writes config.json itself; that a second start writes
    // nothing at all is the case with the guard held by this test below.)
    EXPECT_EQ(second.stdout_text(), "") << "the second instance wrote config.json or the log";
    EXPECT_EQ(read_file(data.path() / "Brenvik" / "config.json"), config_before);

    second.signal(SIGTERM);  // dismisses the box
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(first.running());

    // Another data folder is another machine-wide guard: no collision.
    TempDir other;
    Brenvik third(env_with_data_folder(other.path()));
    ASSERT_TRUE(wait_until([&] { return window_is_up(other.path() / "Brenvik" / "logs" / today_log_name()); }));
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait_exit(), 0);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
}

// Whether this process may make a network namespace (root, or a kernel that
// lets users make their own); the reason when it may not.
std::optional<std::string> cannot_make_network_namespace() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return std::string("the probe process failed");
    }
    if (WEXITSTATUS(status) != 0) {
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(WEXITSTATUS(status));
    }
    return std::nullopt;
}

ino_t network_namespace_of(qint64 pid) {
    struct stat st {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
    return ::stat(link.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The guard belongs to the data folder, not to a network namespace: a copy
// started under `unshare -n` on the same folder finds the running one.
TEST(Startup, a_second_instance_in_another_network_namespace_on_the_same_folder_gives_way) {
    if (const auto reason = cannot_make_network_namespace()) {
        GTEST_SKIP() << "cannot make a network namespace here (" << *reason << ")";
    }
    TempDir data;
    const fs::path log = data.path() / "Brenvik" / "logs" / today_log_name();
    Brenvik first(env_with_data_folder(data.path()));
    ASSERT_TRUE(wait_until([&] { return window_is_up(log); }));

    Brenvik second(env_with_data_folder(data.path()), [] {
        if (::unshare(CLONE_NEWNET) != 0) {
            ::_exit(97);
        }
    });
    // The door is a socket in the file system: it reaches across network namespaces.
    ASSERT_TRUE(wait_until([&] { return count(read_file(log), kBroughtForward) == 1; })) << second.stderr_text();
    EXPECT_NE(network_namespace_of(second.pid()), network_namespace_of(first.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(second.running()) << "the second instance did not wait on its box";
    EXPECT_EQ(count(read_file(log), "Config loaded - Session: "), 1u) << "the second instance built a window";

    second.signal(SIGTERM);  // dismisses the box
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(first.running());
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
}

// Any local account can bind a name in the abstract socket namespace. The
// name an earlier guard used for this data folder, bound by someone else,
// does not make Brenvik give way.
TEST(Startup, a_socket_name_bound_by_someone_else_does_not_stop_brenvik) {
    TempDir data;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : fs::weakly_canonical(data.path()).string()) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    const std::string name = std::string("brenvik-instance-") + hex;
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(squatter, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);

    const fs::path log = data.path() / "Brenvik" / "logs" / today_log_name();
    Brenvik app(env_with_data_folder(data.path()));
    EXPECT_TRUE(wait_until([&] { return window_is_up(log); })) << app.stdout_text();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    ::close(squatter);
}

// Start-up ends at once with a failure status, before any window, when its
// folders cannot be made: a plain file stands where a folder should be.
TEST(Startup, a_folder_that_cannot_be_created_ends_start_up_with_a_failure_status) {
    for (const std::string blocked : {"Brenvik", "Brenvik/logs"}) {
        TempDir data;
        fs::create_directories((data.path() / blocked).parent_path());
        testing::write_file(data.path() / blocked, "not a folder");
        Brenvik app(env_with_data_folder(data.path()));
        const int status = app.wait_exit();
        EXPECT_NE(status, 0) << blocked;
        EXPECT_NE(status, -1) << blocked << ": crashed or did not end";
        EXPECT_FALSE(fs::exists(data.path() / "Brenvik" / "logs" / today_log_name())) << blocked;
    }
}

// A link planted at the day's log name (to a file, or to nothing yet) is not
// written through and does not stop Brenvik: it says so on standard error
// and runs on, the log reaching only the window until the next day's file.
TEST(Startup, a_link_at_the_days_log_name_is_not_followed_and_brenvik_runs_on) {
    for (const bool target_exists : {true, false}) {
        TempDir data;
        const fs::path logs = data.path() / "Brenvik" / "logs";
        fs::create_directories(logs);
        const fs::path target = data.path() / "elsewhere.txt";
        if (target_exists) {
            testing::write_file(target, "someone else's file\n");
        }
        fs::create_symlink(target, logs / today_log_name());
        Brenvik app(env_with_data_folder(data.path()));
        const std::string complaint = "Brenvik: The log file " + (logs / today_log_name()).string() +
                                      " was not opened (not a regular file; a link there is never followed): "
                                      "records reach only the live log until the next day's file opens.\n";
        ASSERT_TRUE(wait_until([&] { return app.stderr_text().find(complaint) != std::string::npos; }))
            << app.stderr_text();
        // The journal opens after the guard, just before the window is built.
        ASSERT_TRUE(wait_until([&] { return fs::exists(data.path() / "Brenvik" / "history.sqlite3"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(app.running());
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0);
        EXPECT_TRUE(fs::is_symlink(logs / today_log_name()));
        if (target_exists) {
            EXPECT_EQ(read_file(target), "someone else's file\n");
        } else {
            EXPECT_FALSE(fs::exists(target)) << "the open created the link's target";
        }
    }
}

TEST(Startup, a_second_instance_writes_nothing_and_says_why_no_window_came_forward) {
    TempDir data;
    // This test process holds the guard for the data folder: it is the
    // running instance, without a door for a second start.
    const fs::path brenvik_dir = data.path() / "Brenvik";
    fs::create_directories(brenvik_dir);
    ASSERT_TRUE(platform::acquire_instance_guard(brenvik_dir).only_instance);
    Brenvik second(env_with_data_folder(data.path()));
    ASSERT_TRUE(wait_until([&] { return second.stderr_text().find("could not be asked") != std::string::npos; }))
        << second.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(second.running()) << "the second instance did not wait on its box";

    second.signal(SIGTERM);  // dismisses the box
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.stdout_text(), "");
    EXPECT_NE(second.stderr_text().find("Brenvik is already running; it could not be asked to show its window: "),
              std::string::npos)
        << second.stderr_text();
    // Neither config.json nor the log folder: only the guard's own file.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(brenvik_dir)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"instance.lock"});
}

// A request to end the program at any moment of start-up (reading the
// configuration, opening the log, building the window, the loop's first turn)
// ends it in order, with status 0, rather than by the signal. The moments are
// counted from the program's first output, the first sign of its own code.
struct EarlySignal {
    int sig;
    int delay_ms;
};

class EarlyTermination : public ::testing::TestWithParam<EarlySignal> {};

TEST_P(EarlyTermination, ends_in_order_with_status_0) {
    const auto [sig, delay_ms] = GetParam();
    TempDir data;
    const fs::path log = data.path() / "Brenvik" / "logs" / today_log_name();
    Brenvik app(env_with_data_folder(data.path()));
    ASSERT_TRUE(app.wait_first_output());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    app.signal(sig);
    EXPECT_EQ(app.wait_exit(), 0) << "signal " << sig << " after " << delay_ms << " ms";
    EXPECT_NE(read_file(log).find("[INFO] Quitting application..."), std::string::npos) << read_file(log);
}

INSTANTIATE_TEST_SUITE_P(Startup, EarlyTermination,
                         ::testing::Values(EarlySignal{SIGTERM, 0}, EarlySignal{SIGINT, 0}, EarlySignal{SIGTERM, 2},
                                           EarlySignal{SIGTERM, 10}, EarlySignal{SIGINT, 25}, EarlySignal{SIGTERM, 50},
                                           EarlySignal{SIGTERM, 100}, EarlySignal{SIGINT, 200}),
                         [](const auto& info) {
                             return std::string(info.param.sig == SIGTERM ? "sigterm" : "sigint") + "_after_" +
                                    std::to_string(info.param.delay_ms) + "_ms";
                         });

// Started with standard descriptors closed (as some launchers and services
// do), the program must not let the daily log take descriptor 1 or 2: the
// configuration store's notices and any library message would land in it.
TEST(Startup, closed_standard_descriptors_never_let_stray_output_into_the_days_log) {
    const std::vector<std::vector<int>> closed_sets = {{1}, {2}, {0, 1, 2}};
    for (const auto& closed : closed_sets) {
        TempDir data;
        const fs::path log = data.path() / "Brenvik" / "logs" / today_log_name();
        Brenvik app(env_with_data_folder(data.path()), [closed] {
            for (int fd : closed) {
                ::close(fd);
            }
        });
        ASSERT_TRUE(wait_until([&] { return window_is_up(log); })) << closed.size();
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0);
        const std::string content = read_file(log);
        const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR|CRITICAL)\] .*)");
        std::size_t start = 0;
        while (start < content.size()) {
            const auto end = content.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << content;
            const std::string line = content.substr(start, end - start);
            EXPECT_TRUE(std::regex_match(line, record))
                << closed.size() << " closed, from " << closed.front() << ": " << line;
            start = end + 2;
        }
        EXPECT_NE(content.find("[INFO] Quitting application..."), std::string::npos);
    }
}

}  // namespace
}  // namespace brenvik
