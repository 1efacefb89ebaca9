// The ReadDirectoryChangesW notifier against real folders and files.
#include "platform/fs_notifier.h"
#include "platform/windows/win32.h"
#include "tests/dispatch/fs_event_recorder.h"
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

namespace brenvik::platform {
namespace {

namespace fs = std::filesystem;
using brenvik::testing::Recorder;
using brenvik::testing::TempDir;
using brenvik::testing::utf8;
using brenvik::testing::write_file;
using namespace std::chrono_literals;

// Checks the notifier on Windows: which entries it reports, how paths are spelled, how its thread
// ends, and what happens when a buffer overflows or a watched folder disappears. Watched schedules
// a Recorder for a temporary folder and leaves start() to the test, so that entries made earlier
// stay out of the count. The notifier's one thread hands events to the Recorder, while the test
// thread waits on it or holds a callback to let changes pile up. Files created last act as
// sentinels, showing that the earlier changes of their folder have been handled.
struct Watched {
    TempDir dir;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<FsNotifier> notifier = create_fs_notifier();

    Watched() { notifier->schedule(recorder, dir.path()); }
    // Releasing the recorder first lets a callback held by block_on end; otherwise stop and join
    // would each wait out their five seconds. The notifier is then destroyed before the recorder
    // and the folder, as members go in reverse order.
    ~Watched() {
        recorder->release();
        notifier->stop(std::chrono::seconds(5));
        notifier->join(5s);
    }
};

TEST(FsNotifierWindows, reports_files_and_folders_created_directly_in_the_folder_only) {
    Watched w;
    // Made before start(), so that it is not counted, yet is there to show that what happens
    // inside it stays unreported.
    fs::create_directory(w.dir / "existing");
    w.notifier->start();
    EXPECT_TRUE(w.notifier->is_alive());

    write_file(w.dir / "a.xml", "<r/>");
    // The record takes 12 bytes plus 2 for the single character, 14 in all, while the structure
    // with its padding takes 16. A bounds check that asks for the size of the whole structure
    // would drop this file.
    write_file(w.dir / "x", "");  // a record shorter than FILE_NOTIFY_INFORMATION itself
    fs::create_directory(w.dir / "sub");
    write_file(w.dir / "existing" / "inner.xml", "<r/>");
    fs::create_directory(w.dir / "existing" / "deeper");
    write_file(w.dir / "a.xml", "<rewritten/>");
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    // Asserted before the next line uses the result, which may be empty if the file was not
    // reported.
    ASSERT_TRUE(w.recorder->find(w.dir / "a.xml"));
    EXPECT_FALSE(w.recorder->find(w.dir / "a.xml")->is_directory);
    ASSERT_TRUE(w.recorder->find(w.dir / "sub"));
    EXPECT_TRUE(w.recorder->find(w.dir / "sub")->is_directory);
    EXPECT_TRUE(w.recorder->find(w.dir / "x"));
    // The four are a.xml, x, sub and the sentinel. The two entries inside "existing" and the
    // second write of a.xml must add nothing.
    EXPECT_EQ(w.recorder->events().size(), 4u) << "subfolder entries or a rewrite were reported";
}

TEST(FsNotifierWindows, a_move_from_outside_counts_as_created_and_a_rename_inside_does_not) {
    TempDir outside;
    TempDir other_watched;
    Watched w;
    auto other_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(other_recorder, other_watched.path());
    write_file(w.dir / "draft.tmp", "<r/>");
    write_file(outside / "from_outside.xml", "<r/>");
    // The three files are in place before start(), so events for them below come from the moves
    // alone.
    write_file(other_watched / "from_watched.xml", "<r/>");
    w.notifier->start();

    // Windows reports a rename inside one folder as an old-name and a new-name record, but a file
    // moved in from another folder as added. The first must not count as a creation, the other two
    // must.
    fs::rename(w.dir / "draft.tmp", w.dir / "renamed.xml");
    fs::rename(outside / "from_outside.xml", w.dir / "from_outside.xml");
    fs::rename(other_watched / "from_watched.xml", w.dir / "from_watched.xml");
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    EXPECT_TRUE(w.recorder->find(w.dir / "from_outside.xml"));
    EXPECT_TRUE(w.recorder->find(w.dir / "from_watched.xml")) << "another folder counts as outside";
    EXPECT_FALSE(w.recorder->find(w.dir / "renamed.xml"));
    EXPECT_TRUE(other_recorder->events().empty()) << "moving out is not a creation";
}

TEST(FsNotifierWindows, all_folders_share_one_dispatch_thread_one_event_at_a_time) {
    TempDir second;
    Watched w;
    auto second_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(second_recorder, second.path());
    w.notifier->start();

    for (int i = 0; i < 20; ++i) {
        write_file(w.dir / ("a" + std::to_string(i)), "");
        write_file(second / ("b" + std::to_string(i)), "");
    }
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "a19"));
    // Each folder has its own stream of changes, so the last file of one says nothing about the
    // other; both have to be waited for before the events are counted.
    ASSERT_TRUE(second_recorder->wait_for(second / "b19"));

    auto threads = w.recorder->threads();
    const auto second_threads = second_recorder->threads();
    // The union of both sets has one id only if a single thread served both folders; the next
    // check makes sure that it is not the test's own thread.
    threads.insert(second_threads.begin(), second_threads.end());
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(w.recorder->events().size(), 20u);
    EXPECT_EQ(second_recorder->events().size(), 20u);
    EXPECT_EQ(w.recorder->max_inside(), 1);
    EXPECT_EQ(second_recorder->max_inside(), 1);
}

TEST(FsNotifierWindows, watches_long_and_non_ascii_folders_and_reports_utf8_paths) {
    TempDir dir;
    const fs::path deep = brenvik::testing::make_deep_folder(dir.path(), L'w');
    auto recorder = std::make_shared<Recorder>();
    auto notifier = create_fs_notifier();
    notifier->schedule(recorder, deep);
    notifier->start();

    // In UTF-8 the first of the two escaped letters takes two bytes and the second three, so a
    // path converted in any other way would not match the expected text.
    const fs::path file = deep / L"facture \u00e9 \u0928.xml";
    // Only the test's own write uses the extended form, which lets it open a path this long. The
    // event is expected under the plain path, the one the folder was scheduled with.
    write_file(win32::extended_path(file), "<r/>");
    EXPECT_TRUE(recorder->wait_for(file));
    const auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].src_path, utf8(file));
    // The thread is ended before the tree is removed, because watching a folder keeps a handle to
    // it open.
    notifier->stop(std::chrono::seconds(5));
    notifier->join(5s);
    brenvik::testing::remove_tree(dir.path() / L"Donn\u00e9es");
}

TEST(FsNotifierWindows, start_fails_with_system_error_when_a_folder_cannot_be_watched) {
    TempDir dir;
    write_file(dir / "plain-file", "");
    // Two ways to fail: a path that does not exist, and one that exists but is no folder. Each
    // gets a fresh notifier with a good folder scheduled ahead of the bad one, so start() fails
    // partway through its list.
    for (const fs::path& bad : {dir / "missing", dir / "plain-file"}) {
        auto notifier = create_fs_notifier();
        notifier->schedule(std::make_shared<Recorder>(), dir.path());
        notifier->schedule(std::make_shared<Recorder>(), bad);
        EXPECT_THROW(notifier->start(), std::system_error) << win32::path_text(bad);
        EXPECT_FALSE(notifier->is_alive());
    }
}

TEST(FsNotifierWindows, stop_waits_for_the_callback_in_progress_and_drops_undelivered_events) {
    Watched w;
    w.recorder->block_on("first");
    w.notifier->start();
    write_file(w.dir / "first", "");
    ASSERT_TRUE(w.recorder->wait_blocked());
    write_file(w.dir / "second", "");
    write_file(w.dir / "third", "");

    std::atomic<bool> stopped{false};
    // stop() blocks until the callback ends, and only the test thread can release that callback,
    // so the call needs a second thread.
    std::thread stopper([&] {
        w.notifier->stop(std::chrono::seconds(5));
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped) << "stop returned while a callback was still running";
    w.recorder->release();
    stopper.join();

    // Read right after stop() has returned, so a count of 1 shows that the callback had run to its
    // end by then.
    EXPECT_EQ(w.recorder->finished(), 1);
    EXPECT_TRUE(w.notifier->join(2s));
    EXPECT_FALSE(w.notifier->is_alive());
    write_file(w.dir / "after_stop", "");
    std::this_thread::sleep_for(50ms);
    // "second" and "third" were pending when the stop came, and "after_stop" was created with the
    // thread gone, so "first" stays the only event.
    EXPECT_EQ(w.recorder->events().size(), 1u);
}

TEST(FsNotifierWindows, join_gives_up_at_its_limit_while_the_thread_runs) {
    Watched w;
    w.notifier->start();
    // Waiting does not ask the thread to end, so join() gives up after 20 ms and leaves the
    // notifier running.
    EXPECT_FALSE(w.notifier->join(20ms));
    EXPECT_TRUE(w.notifier->is_alive());
    w.notifier->stop(std::chrono::seconds(5));
    EXPECT_TRUE(w.notifier->join(2s));
    EXPECT_FALSE(w.notifier->is_alive());
}

TEST(FsNotifierWindows, a_callback_may_stop_its_own_notifier) {
    TempDir dir;
    auto notifier = create_fs_notifier();
    struct Stopper : FsEventHandler {
        FsNotifier* target = nullptr;
        std::atomic<int> calls{0};
        void on_created(const FsEvent&) override {
            ++calls;
            // The caller is the dispatch thread, so stop() cannot wait for the callback to end and
            // must still report success.
            EXPECT_TRUE(target->stop(std::chrono::seconds(5)));
        }
    };
    auto stopper = std::make_shared<Stopper>();
    stopper->target = notifier.get();
    notifier->schedule(stopper, dir.path());
    notifier->start();
    write_file(dir / "a", "");
    write_file(dir / "b", "");
    EXPECT_TRUE(notifier->join(5s));
    // "b" is not delivered even if it was already waiting, as the stop takes effect once the first
    // callback returns.
    EXPECT_EQ(stopper->calls, 1);
}

TEST(FsNotifierWindows, a_flood_beyond_the_buffer_is_reported_as_an_overflow_of_that_folder) {
    TempDir quiet;
    Watched w;
    // A second watched folder in which nothing happens, there to show that an overflow is put down
    // to the right folder.
    w.notifier->schedule(std::make_shared<Recorder>(), quiet.path());
    std::mutex mutex;
    std::vector<fs::path> overflowed;
    w.notifier->set_overflow_callback([&](const fs::path& folder) {
        std::lock_guard lock(mutex);
        overflowed.push_back(folder);
    });
    // While this callback is held the thread cannot collect changes, so they gather in the buffer
    // of the flooded folder until it is full.
    w.recorder->block_on("hold");
    w.notifier->start();
    write_file(w.dir / "hold", "");
    ASSERT_TRUE(w.recorder->wait_blocked());

    // Records of 12 bytes plus 2 per character: 1000 names of 100 characters
    // are three times the 64 KiB buffer, queued while the thread is held.
    for (int i = 0; i < 1000; ++i) {
        std::string name = std::to_string(i);
        // Padding to 100 characters makes each record 212 bytes, so 1000 of them need 212000 bytes
        // against the 65536 there are. The names stay distinct, because the number ends where the
        // first "f" begins.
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
    // Waits up to 20 seconds. The lambda holds the mutex only while it looks, so the callback can
    // add its folder during the sleep.
    for (int i = 0; i < 2000 && !overflow_seen(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(overflow_seen()) << "the flood was not reported";
    write_file(w.dir / "after-the-flood", "");

    EXPECT_TRUE(w.recorder->wait_for(w.dir / "after-the-flood", 20s)) << "the watch must go on after an overflow";
    std::lock_guard lock(mutex);
    // A flood may be reported more than once, so the number of reports is left open; what counts
    // is that none of them names the quiet folder.
    for (const auto& folder : overflowed) {
        EXPECT_EQ(folder, w.dir.path()) << "only the flooded folder overflowed";
    }
}

TEST(FsNotifierWindows, a_folder_deleted_while_watched_ends_its_watch_and_the_others_go_on) {
    TempDir parent;
    TempDir other;
    const fs::path doomed = parent / "doomed";
    fs::create_directory(doomed);
    auto doomed_recorder = std::make_shared<Recorder>();
    auto other_recorder = std::make_shared<Recorder>();
    auto notifier = create_fs_notifier();
    std::atomic<int> overflows{0};
    notifier->set_overflow_callback([&](const fs::path&) { ++overflows; });
    notifier->schedule(doomed_recorder, doomed);
    notifier->schedule(other_recorder, other.path());
    notifier->start();

    write_file(doomed / "one.xml", "");
    // Shows that the watch was working before its folder goes, so that the deletion meets a live
    // watch and not one still being set up.
    ASSERT_TRUE(doomed_recorder->wait_for(doomed / "one.xml"));
    fs::remove_all(doomed);
    // Gives the notifier time to notice the deletion, so that the next file tests the thread after
    // it has lost one of its watches.
    std::this_thread::sleep_for(200ms);
    write_file(other / "still-watched.xml", "");

    EXPECT_TRUE(other_recorder->wait_for(other / "still-watched.xml"));
    EXPECT_TRUE(notifier->is_alive());
    notifier->stop(std::chrono::seconds(5));
    // The thread must still end on request, without waiting for anything more from the deleted
    // folder.
    EXPECT_TRUE(notifier->join(5s));
}

TEST(FsNotifierWindows, one_folder_under_two_names_is_watched_once_for_the_first_handler) {
    Watched w;
    auto second = std::make_shared<Recorder>();
    // The same folder again, in other letter case and with a "." step.
    std::wstring other_name = (w.dir.path() / L".").native();
    // Windows ignores letter case in paths by default, so a folder C:\Temp\x is also C:\TEMP\X\.
    // here. Comparing the two spellings as plain text would take them for two folders.
    for (auto& c : other_name) {
        c = static_cast<wchar_t>(::towupper(c));
    }
    // The second handler is accepted without an error, but the first one scheduled keeps the
    // folder, so nothing may arrive here.
    w.notifier->schedule(second, other_name);
    w.notifier->start();
    write_file(w.dir / "once.xml", "");
    write_file(w.dir / "sentinel", "");
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    EXPECT_TRUE(w.recorder->find(w.dir / "once.xml"));
    EXPECT_TRUE(second->events().empty()) << "a notification file would be handled twice";
}

TEST(FsNotifierWindowsDeathTest, the_dispatch_thread_does_not_keep_the_process_from_exiting) {
    TempDir dir;
    EXPECT_EXIT(
        {
            static auto recorder = std::make_shared<Recorder>();
            recorder->block_on("stuck");
            static auto notifier = create_fs_notifier();  // destroyed by exit's static destructors
            notifier->schedule(recorder, dir.path());
            notifier->start();
            write_file(dir / "stuck", "");
            if (!recorder->wait_blocked()) {
                // Tells a child whose callback never began from one that really left with its
                // callback held, which exits with 0.
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FsNotifierWindows, destroying_it_never_waits_for_a_blocked_callback) {
    TempDir dir;
    auto recorder = std::make_shared<Recorder>();
    recorder->block_on("stuck");
    {
        auto notifier = create_fs_notifier();
        notifier->schedule(recorder, dir.path());
        notifier->start();
        write_file(dir / "stuck", "");
        ASSERT_TRUE(recorder->wait_blocked());
    }  // must return although the callback is still held
    recorder->release();
    // No notifier is left to join, so the recorder is polled for up to one second. The held
    // callback has to finish although the object that started its thread is gone.
    for (int i = 0; i < 200 && recorder->finished() == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(recorder->finished(), 1);
}

}  // namespace
}  // namespace brenvik::platform
