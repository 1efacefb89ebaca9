// Whole-file replace on Windows: readers that hold the file, long and
// non-ASCII paths, symbolic links, and the process ids that name
// temporaries.
#include "platform/file_replace.h"
#include "platform/windows/win32.h"
#include "tests/platform/file_replace_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_long_paths.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;
using platform::win32::unique_handle;
using namespace std::chrono_literals;

// Built during static initialization, before main. The mode names must match those passed to
// start_self below; any other mode yields nullopt.
const ChildModes modes([](const std::wstring& mode, const std::wstring&) -> std::optional<int> {
    if (mode == L"wait-forever") {
        ::Sleep(INFINITE);
        // Not reached, since Sleep(INFINITE) does not return; the process ends only when it is
        // terminated.
        return 0;
    }
    if (mode == L"end-at-once") {
        return 0;
    }
    return std::nullopt;
});

std::set<std::wstring> entries(const fs::path& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().native());
    }
    return names;
}

// Opens `path` for reading the way an editor or scanner does that shares
// reading and writing but not deletion (a rename over it is refused).
unique_handle hold_without_share_delete(const fs::path& path) {
    unique_handle handle(::CreateFileW(platform::win32::system_name(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    // The failure is recorded but does not stop the caller, which goes on with an empty handle and
    // so without a hold on the file.
    if (!handle) {
        ADD_FAILURE() << "cannot open " << platform::win32::path_text(path);
    }
    return handle;
}

TEST(FileReplaceWindows, waits_for_a_reader_that_lets_go_soon) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    write_file(target, "old");
    unique_handle reader = hold_without_share_delete(target);
    // The replace starts while the file is still held, so its first attempts can be refused; it
    // has to keep trying for about 300 ms to succeed.
    std::thread release([&reader] {
        std::this_thread::sleep_for(300ms);
        reader.reset();
    });
    // An exception leaving the test here would destroy a thread that was not joined, which ends
    // the whole program; the macro turns it into a test failure instead.
    EXPECT_NO_THROW(platform::replace_file_contents(target, "new"));
    release.join();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(entries(dir.path()), std::set<std::wstring>{L"config.json"});
}

TEST(FileReplaceWindows, a_reader_that_keeps_the_file_makes_it_fail_and_leaves_the_old_file_whole) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    write_file(target, "old content");
    // This handle stays open throughout the call, so waiting cannot help and the replace has to
    // give up with an error.
    unique_handle reader = hold_without_share_delete(target);
    try {
        platform::replace_file_contents(target, "new content");
        ADD_FAILURE() << "the replace went through a file held without FILE_SHARE_DELETE";
    } catch (const std::system_error& e) {
        // The refusal may arrive as access denied or as a sharing violation. The raw value is
        // accepted too, so the check does not rest on how the library maps it to a generic
        // condition.
        EXPECT_TRUE(e.code() == std::errc::permission_denied || e.code().value() == ERROR_SHARING_VIOLATION)
            << e.code().value() << " " << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    reader.reset();
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(entries(dir.path()), std::set<std::wstring>{L"config.json"}) << "the temporary file must not stay";
}

TEST(FileReplaceWindows, works_in_long_and_non_ascii_folders) {
    TempDir dir;
    const fs::path deep = make_deep_folder(dir.path(), L'd');
    // 260 is MAX_PATH; with a shorter folder the test would pass without trying a long path at
    // all.
    ASSERT_GT(deep.native().size(), 260u);
    // The handle stays open to the end of the test, which keeps the ended process's id from being
    // given to a new one that would make the stale file look current.
    unique_handle ended = start_self(L"end-at-once", L"");
    ASSERT_TRUE(wait_exit(ended));
    // Follows the pattern for temporaries of the deep target: a dot, the file's name, ".tmp-", a
    // process id and a number. The replace in that folder has to remove it.
    const fs::path stale = deep / (L".config \u00e9.json.tmp-" + std::to_wstring(::GetProcessId(ended.get())) + L"-1");
    write_file(platform::win32::extended_path(stale), "half");
    for (const fs::path& target : {dir.path() / L"\u00e9t\u00e9.json", deep / L"config \u00e9.json"}) {
        // The first call creates the file and the second replaces an existing one, so both ways
        // are tried for each path.
        platform::replace_file_contents(target, "first");
        platform::replace_file_contents(target, "second");
        EXPECT_EQ(read_file(platform::win32::extended_path(target)), "second") << platform::win32::path_text(target);
    }
    // Covers both the stale file planted above and the temporaries of the two replaces.
    EXPECT_EQ(list_folder(deep), std::set<std::wstring>{L"config \u00e9.json"})
        << "a temporary file stayed in the long folder";
    remove_tree(dir.path() / L"Donn\u00e9es");
}

TEST(FileReplaceWindows, a_link_as_target_keeps_the_link_and_replaces_the_file_it_names) {
    TempDir dir;
    fs::create_directory(dir / "real");
    const fs::path file = dir / "real" / "config.json";
    write_file(file, "old");
    const fs::path link = dir / "config.json";
    // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode suffices.
    if (!::CreateSymbolicLinkW(link.c_str(), file.c_str(), 0x2) &&
        !::CreateSymbolicLinkW(link.c_str(), file.c_str(), 0)) {
        // The error shown is that of the second attempt, made without the flag.
        GTEST_SKIP() << "no symbolic links here: " << platform::win32::system_text(::GetLastError());
    }
    const DWORD made = ::GetFileAttributesW(link.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the reparse bit alone would look present after
    // a failed query; it has to be ruled out first.
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "the system reported a link but made none (Wine 8 does so)";
    }
    platform::replace_file_contents(link, "new");
    // GetFileAttributesW reports on the link itself, not on the file it names, so the bit would be
    // gone if a plain file had taken the link's place.
    EXPECT_TRUE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "the link was replaced";
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(entries(dir / "real"), std::set<std::wstring>{L"config.json"});
}

// Copies of this executable: one that ended at once, whose id is not reused
// while its handle stays open, and one that waits until it is ended.
class ChildProcesses final : public ProcessIds {
public:
    // Waiting here makes ended() true to its name from the start. The check is an EXPECT because
    // ASSERT macros return from the function, which a constructor does not allow.
    ChildProcesses() : ended_(start_self(L"end-at-once", L"")), live_(start_self(L"wait-forever", L"")) {
        EXPECT_TRUE(wait_exit(ended_));
    }
    // Closing a process handle does not end the process, so the waiting child has to be terminated
    // or it would outlive the tests.
    ~ChildProcesses() override { ::TerminateProcess(live_.get(), 0); }
    std::string ended() const override { return std::to_string(::GetProcessId(ended_.get())); }
    std::string running() const override { return std::to_string(::GetProcessId(live_.get())); }
    std::string own() const override { return std::to_string(::GetCurrentProcessId()); }

private:
    // Keeping this handle open is what reserves the id; closing it after the wait would let the
    // system hand the id out again.
    unique_handle ended_;
    unique_handle live_;
};

}  // namespace

std::unique_ptr<ProcessIds> make_process_ids() {
    return std::make_unique<ChildProcesses>();
}

bool can_make_links() {
    // The shared test then leaves out its link beside the target. The test of a link as target
    // above tries to make one itself and skips if it cannot.
    return false;
}

}  // namespace brenvik::testing
