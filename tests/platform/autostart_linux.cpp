// The start at log-in on Linux: the desktop entry in the autostart folder,
// below missing folders the test leaves for it to make. The paths an entry
// can and cannot hold, the entries found in place, and what stands in the
// entry's place (a link, a FIFO, a folder).
#include "platform/autostart.h"

#include "brenvik/desktop_entry.h"
#include "tests/support/autostart_place.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
protected:
    void SetUp() override { platform::autostart::override_location(folder()); }
    void TearDown() override {
        platform::autostart::override_location(std::nullopt);
        platform::autostart::override_program(std::nullopt);
    }

    fs::path folder() const { return dir_.path() / "config" / "autostart"; }
    fs::path entry() const { return folder() / (std::string(DESKTOP_APP_ID) + ".desktop"); }

    TempDir dir_;
};

// A command's exit status and what it printed (standard output and error).
struct CommandResult {
    int status = -1;
    std::string output;
};

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        result.output += buffer.data();
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool have(const std::string& tool) {
    return run("command -v " + tool + " >/dev/null").status == 0;
}

// A small program at `path` that writes the name it was started by into
// `marker`: what a desktop that reads the entry actually runs.
void make_program(const fs::path& path, const fs::path& marker) {
    fs::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\nprintf '%s' \"$0\" > " + shell_quoted(marker.string()) + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
}

struct ProgramPath {
    const char* name;
    std::string folder;  // below the test's folder; the program is "<folder>/brenvik"
};

class WritablePath : public Autostart, public ::testing::WithParamInterface<ProgramPath> {};

// Every path a desktop entry can hold is written so that the real validator
// accepts it, this code reads it back as this program and GLib, which most
// sessions start their autostart entries with, runs exactly that program.
TEST_P(WritablePath, is_written_valid_read_back_as_on_and_started_by_glib) {
    const fs::path program = dir_.path() / GetParam().folder / "brenvik";
    const fs::path marker = dir_.path() / "started";
    make_program(program, marker);
    platform::autostart::override_program(program);

    platform::autostart::set_enabled(true);
    EXPECT_TRUE(platform::autostart::is_enabled());
    const std::string written = read_file(entry());
    EXPECT_EQ(written.find("Hidden"), std::string::npos) << written;

    ASSERT_TRUE(have("desktop-file-validate")) << "desktop-file-utils is missing: run tools/install-deps";
    const CommandResult validated = run("desktop-file-validate " + shell_quoted(entry().string()));
    EXPECT_EQ(validated.status, 0) << validated.output << written;
    EXPECT_EQ(validated.output, "") << written;

    if (!have("gio")) {
        GTEST_SKIP() << "gio (libglib2.0-bin) is missing: the entry was validated but not started";
    }
    const CommandResult launched = run("gio launch " + shell_quoted(entry().string()));
    ASSERT_EQ(launched.status, 0) << launched.output << written;
    ASSERT_TRUE(wait_for_file(marker)) << written;
    EXPECT_EQ(read_file(marker), program.string()) << written;
}

INSTANTIATE_TEST_SUITE_P(Autostart, WritablePath,
                         ::testing::Values(ProgramPath{"plain", "bin"}, ProgramPath{"spaces", "my  programs/new one"},
                                           ProgramPath{"double_quote", "say \"hi\""},
                                           ProgramPath{"single_quote", "it's"},
                                           ProgramPath{"backslash", "back\\slash\\\\two"},
                                           ProgramPath{"escape_lookalikes", "\\s\\n\\t"},
                                           ProgramPath{"dollar", "$HOME${x}"}, ProgramPath{"backtick", "`id`"},
                                           ProgramPath{"reserved", "a;b&c|d<e>f(g)h*i?j#k~l=m[n]"},
                                           ProgramPath{"non_ascii",
                                                       "Donn\xc3\xa9"
                                                       "es/\xe0\xa4\xa8\xe0\xa4\xbf\xe0\xa4\xb0\xe0\xa5\x8d"}),
                         [](const auto& info) { return std::string(info.param.name); });

class UnwritablePath : public Autostart, public ::testing::WithParamInterface<ProgramPath> {};

// What a desktop entry cannot hold is refused before anything is written,
// with an error the window shows; nothing is left that a desktop could read.
TEST_P(UnwritablePath, is_refused_with_an_error_and_writes_nothing) {
    const fs::path program = dir_.path() / GetParam().folder / "brenvik";
    platform::autostart::override_program(program);
    try {
        platform::autostart::set_enabled(true);
        FAIL() << "wrote an entry for " << program;
    } catch (const std::system_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("The program's path " + dir_.path().string(), 0), 0u) << what;
        EXPECT_NE(what.find("cannot stand in a desktop entry"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(platform::autostart::is_enabled());
}

INSTANTIATE_TEST_SUITE_P(Autostart, UnwritablePath,
                         ::testing::Values(ProgramPath{"newline_forging_a_key", "x\nHidden=true\nName=y"},
                                           ProgramPath{"carriage_return", "x\ry"}, ProgramPath{"tab", "x\ty"},
                                           ProgramPath{"escape_character", "x\x1b[31my"},
                                           ProgramPath{"not_utf8",
                                                       "Donn\xe9"
                                                       "es"},
                                           ProgramPath{"percent", "100%"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FoundEntry {
    const char* name;
    std::string exec_line;  // @ stands for the program's path
    bool on;
};

class EntryInPlace : public Autostart, public ::testing::WithParamInterface<FoundEntry> {};

// Only an entry that starts this very program counts as on: a file someone
// else put at the entry's name does not tick the item.
TEST_P(EntryInPlace, counts_as_on_only_when_its_exec_starts_this_program) {
    const fs::path bin = dir_.path() / "bin dir";
    const fs::path program = bin / "brenvik";
    make_program(program, dir_.path() / "unused");
    fs::create_symlink(program, dir_.path() / "link-to-brenvik");
    make_program(dir_.path() / "evil-payload", dir_.path() / "unused");
    platform::autostart::override_program(program);

    std::string exec = GetParam().exec_line;
    const std::string root = dir_.path().string();
    for (auto at = exec.find('@'); at != std::string::npos; at = exec.find('@', at + root.size())) {
        exec.replace(at, 1, root);
    }
    fs::create_directories(folder());
    write_file(entry(), "[Desktop Entry]\nType=Application\nName=Brenvik\n" + exec + "\n");

    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    EXPECT_EQ(platform::autostart::is_enabled(), GetParam().on) << exec;
    ::setenv("PATH", saved_path.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Autostart, EntryInPlace,
    ::testing::Values(FoundEntry{"foreign_program", "Exec=@/evil-payload", false},
                      FoundEntry{"foreign_program_then_ours_as_an_argument",
                                 "Exec=@/evil-payload \"@/bin dir/brenvik\"", false},
                      FoundEntry{"no_exec", "TryExec=\"@/bin dir/brenvik\"", false},
                      FoundEntry{"exec_twice", "Exec=\"@/bin dir/brenvik\"\nExec=@/evil-payload", false},
                      FoundEntry{"open_quote", "Exec=\"@/bin dir/brenvik", false},
                      FoundEntry{"unquoted_blank", "Exec=@/bin dir/brenvik", false},
                      FoundEntry{"field_code_in_the_program", "Exec=\"@/bin dir/%f\"", false},
                      FoundEntry{"ours_quoted", "Exec=\"@/bin dir/brenvik\"", true},
                      FoundEntry{"ours_with_string_escapes", "Exec=\"@/bin\\sdir/brenvik\"", true},
                      FoundEntry{"ours_with_arguments", "Exec=\"@/bin dir/brenvik\" %U", true},
                      FoundEntry{"ours_through_a_link", "Exec=@/link-to-brenvik", true},
                      FoundEntry{"ours_by_name_on_the_path", "Exec=brenvik", true},
                      FoundEntry{"ours_but_hidden", "Exec=\"@/bin dir/brenvik\"\nHidden=true", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link at the entry's name is replaced by the entry itself; the file it
// pointed to (or would have created) is left alone.
TEST_F(Autostart, a_link_in_the_entrys_place_is_replaced_not_written_through) {
    const fs::path target = dir_.path() / "someone-elses-file";
    write_file(target, "keep me\n");
    const fs::path dangling = dir_.path() / "would-be-created";
    for (const fs::path& points_to : {target, dangling}) {
        fs::create_directories(folder());
        fs::remove(entry());
        fs::create_symlink(points_to, entry());
        platform::autostart::set_enabled(true);
        EXPECT_FALSE(fs::is_symlink(entry())) << points_to;
        EXPECT_TRUE(fs::is_regular_file(entry())) << points_to;
        EXPECT_TRUE(platform::autostart::is_enabled()) << points_to;
    }
    EXPECT_EQ(read_file(target), "keep me\n");
    EXPECT_FALSE(fs::exists(dangling));
    // Off removes the entry, never what a link pointed to.
    fs::remove(entry());
    fs::create_symlink(target, entry());
    platform::autostart::set_enabled(false);
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
    EXPECT_EQ(read_file(target), "keep me\n");
}

TEST_F(Autostart, a_fifo_in_the_entrys_place_is_off_without_waiting) {
    fs::create_directories(folder());
    ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0);
    EXPECT_FALSE(platform::autostart::is_enabled());
}

TEST_F(Autostart, a_folder_in_the_entrys_place_is_off_and_cannot_be_replaced_or_removed) {
    fs::create_directories(entry() / "inside");
    EXPECT_FALSE(platform::autostart::is_enabled());
    EXPECT_THROW(platform::autostart::set_enabled(true), std::system_error);
    try {
        platform::autostart::set_enabled(false);
        FAIL() << "removing a folder with content succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not remove " + entry().string() + ": ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(entry()));
}

TEST_F(Autostart, a_folder_without_write_permission_fails_with_the_systems_error) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0555);
    try {
        platform::autostart::set_enabled(true);
        FAIL() << "wrote into a read-only folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
        EXPECT_EQ(std::string(e.what()).rfind("Could not write " + entry().string(), 0), 0u) << e.what();
    }
    ::chmod(folder().c_str(), 0755);
    EXPECT_FALSE(platform::autostart::is_enabled());
}

}  // namespace
}  // namespace brenvik::testing
