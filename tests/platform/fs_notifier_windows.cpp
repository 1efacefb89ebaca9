// The notifier on ReadDirectoryChangesW: what it cannot watch, another name
// for a folder, and the cases of Windows' own: long and non-ASCII paths, and
// the overflow of one folder's buffer.
#include "platform/fs_notifier.h"
#include "platform/windows/win32.h"
#include "tests/platform/fs_event_recorder.h"
#include "tests/platform/fs_notifier_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_long_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik::testing {

// An absent name, and a plain file where a folder belongs.
std::vector<std::filesystem::path> unwatchable_paths(const TempDir& dir) {
    write_file(dir / "plain-file", "");
    return {dir / "missing", dir / "plain-file"};
}

// The same folder in other letter case and with a "." step.
std::filesystem::path other_name_of_folder(const std::filesystem::path& folder) {
    std::wstring name = (folder / L".").native();
    for (auto& c : name) {
        c = static_cast<wchar_t>(::towupper(c));
    }
    return name;
}

}  // namespace brenvik::testing

namespace brenvik::platform {
namespace {

namespace fs = std::filesystem;
using brenvik::testing::Recorder;
using brenvik::testing::TempDir;
using brenvik::testing::utf8;
using brenvik::testing::Watched;
using brenvik::testing::write_file;
using namespace std::chrono_literals;

TEST(FsNotifierWindows, watches_long_and_non_ascii_folders_and_reports_utf8_paths) {
    TempDir dir;
    const fs::path deep = brenvik::testing::make_deep_folder(dir.path(), L'w');
    auto recorder = std::make_shared<Recorder>();
    auto notifier = create_fs_notifier();
    notifier->schedule(recorder, deep);
    notifier->start();

    const fs::path file = deep / L"facture \u00e9 \u0928.xml";
    write_file(win32::extended_path(file), "<r/>");
    EXPECT_TRUE(recorder->wait_for(file));
    const auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].src_path, utf8(file));
    notifier->stop(std::chrono::seconds(5));
    notifier->join(5s);
    brenvik::testing::remove_tree(dir.path() / L"Donn\u00e9es");
}

TEST(FsNotifierWindows, a_flood_beyond_the_buffer_is_reported_as_an_overflow_of_that_folder) {
    TempDir quiet;
    Watched w;
    w.notifier->schedule(std::make_shared<Recorder>(), quiet.path());
    std::mutex mutex;
    std::vector<fs::path> overflowed;
    w.notifier->set_overflow_callback([&](const fs::path& folder) {
        std::lock_guard lock(mutex);
        overflowed.push_back(folder);
    });
    w.recorder->block_on("hold");
    w.notifier->start();
    write_file(w.dir / "hold", "");
    ASSERT_TRUE(w.recorder->wait_blocked());

    // Records of 12 bytes plus 2 per character: 1000 names of 100 characters
    // are three times the 64 KiB buffer, queued while the thread is held.
    for (int i = 0; i < 1000; ++i) {
        std::string name = std::to_string(i);
        name.resize(100, 'f');
        write_file(w.dir / name, "");
    }
    w.recorder->release();
    // Events that arrive before the watch is armed again are lost with the
    // overflowed batch, so the next file is created once the overflow is known.
    const auto overflow_seen = [&] {
        std::lock_guard lock(mutex);
        return !overflowed.empty();
    };
    for (int i = 0; i < 2000 && !overflow_seen(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(overflow_seen()) << "the flood was not reported";
    write_file(w.dir / "after-the-flood", "");

    EXPECT_TRUE(w.recorder->wait_for(w.dir / "after-the-flood", 20s)) << "the watch must go on after an overflow";
    std::lock_guard lock(mutex);
    for (const auto& folder : overflowed) {
        EXPECT_EQ(folder, w.dir.path()) << "only the flooded folder overflowed";
    }
}

}  // namespace
}  // namespace brenvik::platform
