// The notifier's contract on every system, against real folders and files.
#include "platform/fs_notifier.h"
#include "tests/platform/fs_event_recorder.h"
#include "tests/platform/fs_notifier_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik::platform {
namespace {

namespace fs = std::filesystem;
using brenvik::testing::TempDir;
using brenvik::testing::write_file;
using namespace std::chrono_literals;
using brenvik::testing::Recorder;
using brenvik::testing::Watched;

TEST(FsNotifier, reports_files_and_folders_created_directly_in_the_folder) {
    Watched w;
    // Made before start(), so it must not count among the events.
    fs::create_directory(w.dir / "existing");
    w.notifier->start();
    EXPECT_TRUE(w.notifier->is_alive());

    write_file(w.dir / "a.xml", "<r/>");
    write_file(w.dir / "x", "");  // on Windows a record shorter than FILE_NOTIFY_INFORMATION itself
    fs::create_directory(w.dir / "sub");
    write_file(w.dir / "existing" / "inner.xml", "<r/>");
    fs::create_directory(w.dir / "existing" / "deeper");
    // The file exists by now, so this second write must not add an event.
    write_file(w.dir / "a.xml", "<rewritten/>");
    // Made last: once its event arrives, wrongly reported earlier changes in this folder should
    // have been recorded too, and the count below can be trusted without a fixed sleep.
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    // The ASSERT guards the dereference on the next line, as find() returns an empty optional for
    // an unknown path.
    ASSERT_TRUE(w.recorder->find(w.dir / "a.xml"));
    EXPECT_FALSE(w.recorder->find(w.dir / "a.xml")->is_directory);
    ASSERT_TRUE(w.recorder->find(w.dir / "sub"));
    EXPECT_TRUE(w.recorder->find(w.dir / "sub")->is_directory);
    EXPECT_TRUE(w.recorder->find(w.dir / "x"));
    // The four are a.xml, x, sub and sentinel.
    EXPECT_EQ(w.recorder->events().size(), 4u) << "subfolder entries or a rewrite were reported";
}

TEST(FsNotifier, entries_inside_a_subfolder_are_not_reported) {
    Watched w;
    // Created before start(), so the sentinel's event is the only one expected.
    fs::create_directory(w.dir / "sub");
    w.notifier->start();

    write_file(w.dir / "sub" / "inner.xml", "<r/>");
    fs::create_directory(w.dir / "sub" / "deeper");
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    EXPECT_EQ(w.recorder->events().size(), 1u);
}

TEST(FsNotifier, rewriting_an_existing_file_is_not_a_creation_but_delete_and_create_is) {
    Watched w;
    write_file(w.dir / "a.xml", "<old/>");
    w.notifier->start();

    write_file(w.dir / "a.xml", "<rewritten/>");
    { std::ofstream(w.dir / "a.xml", std::ios::app) << "<!-- appended -->"; }
    write_file(w.dir / "sentinel1", "");
    // Waiting here separates the two halves: a.xml must have no event yet, so the one awaited at
    // the end can only come from the delete and create.
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel1"));
    EXPECT_FALSE(w.recorder->find(w.dir / "a.xml"));

    fs::remove(w.dir / "a.xml");
    write_file(w.dir / "a.xml", "<new/>");
    EXPECT_TRUE(w.recorder->wait_for(w.dir / "a.xml"));
}

TEST(FsNotifier, a_move_from_outside_counts_as_created_and_a_rename_inside_does_not) {
    TempDir outside;
    TempDir other_watched;
    Watched w;
    auto other_recorder = std::make_shared<Recorder>();
    // Both folders belong to the same notifier, so it sees both ends of the move out of
    // other_watched.
    w.notifier->schedule(other_recorder, other_watched.path());
    write_file(w.dir / "draft.tmp", "<r/>");
    write_file(outside / "from_outside.xml", "<r/>");
    write_file(other_watched / "from_watched.xml", "<r/>");
    w.notifier->start();

    // Both names lie in the watched folder, so the file was already there and only its name
    // changed.
    fs::rename(w.dir / "draft.tmp", w.dir / "renamed.xml");
    fs::rename(outside / "from_outside.xml", w.dir / "from_outside.xml");
    // The notifier can see this as a departure and an arrival, much like a rename; only the
    // differing folders show that the file is new here.
    fs::rename(other_watched / "from_watched.xml", w.dir / "from_watched.xml");
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    EXPECT_TRUE(w.recorder->find(w.dir / "from_outside.xml"));
    EXPECT_TRUE(w.recorder->find(w.dir / "from_watched.xml")) << "another folder counts as outside";
    EXPECT_FALSE(w.recorder->find(w.dir / "renamed.xml"));
    EXPECT_TRUE(other_recorder->events().empty()) << "moving out is not a creation";
}

TEST(FsNotifier, all_folders_share_one_dispatch_thread_one_event_at_a_time) {
    TempDir second;
    Watched w;
    auto second_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(second_recorder, second.path());
    w.notifier->start();

    // Writing to the two folders in turn gives both recorders work during the same stretch of
    // time, so overlapping dispatch would have a chance to show.
    for (int i = 0; i < 20; ++i) {
        write_file(w.dir / ("a" + std::to_string(i)), "");
        write_file(second / ("b" + std::to_string(i)), "");
    }
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "a19"));
    ASSERT_TRUE(second_recorder->wait_for(second / "b19"));

    auto threads = w.recorder->threads();
    const auto second_threads = second_recorder->threads();
    // Merging the two sets leaves one id only if both recorders were called on the same thread;
    // 817 then rules out the test's own thread.
    threads.insert(second_threads.begin(), second_threads.end());
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(w.recorder->events().size(), 20u);
    EXPECT_EQ(second_recorder->events().size(), 20u);
    // Each recorder saw one callback at a time; the two share the thread, so
    // neither could run during the other.
    EXPECT_EQ(w.recorder->max_inside(), 1);
    EXPECT_EQ(second_recorder->max_inside(), 1);
}

TEST(FsNotifier, start_fails_with_system_error_when_a_folder_cannot_be_watched) {
    TempDir dir;
    const auto unwatchable = brenvik::testing::unwatchable_paths(dir);
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(unwatchable.empty());
    for (const fs::path& bad : unwatchable) {
        auto notifier = create_fs_notifier();
        // A folder that can be watched goes first, so the failure comes with another folder
        // already scheduled and must still leave the notifier not running.
        notifier->schedule(std::make_shared<Recorder>(), dir.path());
        notifier->schedule(std::make_shared<Recorder>(), bad);
        EXPECT_THROW(notifier->start(), std::system_error) << bad.filename().string();
        EXPECT_FALSE(notifier->is_alive());
    }
}

TEST(FsNotifier, stop_waits_for_the_callback_in_progress_and_drops_undelivered_events) {
    Watched w;
    w.recorder->block_on("first");
    w.notifier->start();
    write_file(w.dir / "first", "");
    // If this fails the test returns early, and ~Watched releases the recorder before it stops the
    // notifier.
    ASSERT_TRUE(w.recorder->wait_blocked());
    // The dispatch thread is held inside the callback for "first", so these two creations can only
    // wait their turn.
    write_file(w.dir / "second", "");
    write_file(w.dir / "third", "");

    std::atomic<bool> stopped{false};
    // stop() is expected to block until the callback ends, so it runs on its own thread and leaves
    // this one free to call release().
    std::thread stopper([&] {
        EXPECT_TRUE(w.notifier->stop(10s));
        stopped = true;
    });
    // Gives a stop() that does not wait time to return and set the flag.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped) << "stop returned while a callback was still running";
    w.recorder->release();
    stopper.join();

    // The recorder raises this count as the last step of its callback, so 1 means that the
    // callback had run to its end.
    EXPECT_EQ(w.recorder->finished(), 1) << "stop must not return before the callback ends";
    EXPECT_TRUE(w.notifier->join(2s));
    EXPECT_FALSE(w.notifier->is_alive());
    write_file(w.dir / "after_stop", "");
    std::this_thread::sleep_for(50ms);
    // Only "first" was delivered: "second" and "third" were dropped by the stop, and "after_stop"
    // came too late.
    EXPECT_EQ(w.recorder->events().size(), 1u);
}

TEST(FsNotifier, stop_gives_up_at_its_limit_on_a_callback_that_does_not_end) {
    Watched w;
    w.recorder->block_on("stuck");
    w.notifier->start();
    write_file(w.dir / "stuck", "");
    ASSERT_TRUE(w.recorder->wait_blocked());
    write_file(w.dir / "queued", "");

    // The callback is still held, so both calls have to run into their 50 ms limit and report
    // false.
    EXPECT_FALSE(w.notifier->stop(50ms));
    EXPECT_FALSE(w.notifier->join(50ms));

    // Once the callback ends, the thread ends without delivering what queued.
    w.recorder->release();
    // The stop request made above still stands after its timeout, so releasing the callback is
    // enough to end the thread.
    EXPECT_TRUE(w.notifier->join(5s));
    EXPECT_EQ(w.recorder->events().size(), 1u);
    // With the thread already gone there is nothing to wait for, so even a limit of zero succeeds.
    EXPECT_TRUE(w.notifier->stop(0ms));
}

TEST(FsNotifier, join_gives_up_at_its_limit_while_the_thread_runs) {
    Watched w;
    w.notifier->start();
    // No stop was requested, so the thread keeps running, and a join that times out must not
    // disturb it.
    EXPECT_FALSE(w.notifier->join(20ms));
    EXPECT_TRUE(w.notifier->is_alive());
    w.notifier->stop(5s);
    EXPECT_TRUE(w.notifier->join(2s));
    EXPECT_FALSE(w.notifier->is_alive());
}

TEST(FsNotifier, a_callback_may_stop_its_own_notifier) {
    TempDir dir;
    auto notifier = create_fs_notifier();
    struct Stopper : FsEventHandler {
        // A plain pointer, because the notifier is given shared ownership of the handler; owning
        // it in return could keep both alive in a cycle.
        FsNotifier* target = nullptr;
        std::atomic<int> calls{0};
        void on_created(const FsEvent&) override {
            ++calls;
            // This runs on the dispatch thread itself, so waiting for the callback in progress
            // would mean waiting for itself; stop() has to recognise this and return true.
            EXPECT_TRUE(target->stop(5s));
        }
    };
    auto stopper = std::make_shared<Stopper>();
    stopper->target = notifier.get();
    notifier->schedule(stopper, dir.path());
    notifier->start();
    write_file(dir / "a", "");
    // Whether this file is made before or after the stop, it must not lead to a second call.
    write_file(dir / "b", "");
    EXPECT_TRUE(notifier->join(5s));
    EXPECT_EQ(stopper->calls, 1);
}

TEST(FsNotifier, destroying_it_never_waits_for_a_blocked_callback) {
    TempDir dir;
    // Held outside the inner block, so the recorder can still be released and asked after the
    // notifier is gone.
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
    // Nothing is left to join, so the end of the callback is polled for: 200 rounds of 5 ms, about
    // one second at most.
    for (int i = 0; i < 200 && recorder->finished() == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(recorder->finished(), 1);
}

TEST(FsNotifierDeathTest, the_dispatch_thread_does_not_keep_the_process_from_exiting) {
    // The threadsafe style starts the test program anew for the child instead of only forking, as
    // a fork does not carry over other running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    // The recorder is made before the notifier, so at exit the notifier is destroyed first, while
    // its callback is still held. A destructor that waited for the callback would hang the child.
    EXPECT_EXIT(
        {
            static auto recorder = std::make_shared<Recorder>();
            recorder->block_on("stuck");
            static auto notifier = create_fs_notifier();  // destroyed by exit's static destructors
            notifier->schedule(recorder, dir.path());
            notifier->start();
            write_file(dir / "stuck", "");
            if (!recorder->wait_blocked()) {
                // A code other than 0 keeps a failed setup from passing as a clean exit.
                std::exit(3);
            }
            std::error_code ec;
            fs::remove_all(dir.path(), ec);  // the child's own folder; exit skips ~TempDir
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FsNotifier, a_folder_deleted_while_watched_ends_its_watch_and_the_others_go_on) {
    TempDir parent;
    TempDir other;
    // A subfolder of its own, so the test can delete it and leave the folder that TempDir manages
    // in place.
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
    // Shows that the watch was working before the folder is deleted.
    ASSERT_TRUE(doomed_recorder->wait_for(doomed / "one.xml"));
    fs::remove_all(doomed);
    // Leaves the notifier time to notice the deletion, so the next file tests a notifier that has
    // already lost one watch.
    std::this_thread::sleep_for(200ms);
    write_file(other / "still-watched.xml", "");

    EXPECT_TRUE(other_recorder->wait_for(other / "still-watched.xml"));
    EXPECT_TRUE(notifier->is_alive());
    // This notifier is not held by a Watched, so the test stops and joins it itself.
    notifier->stop(5s);
    EXPECT_TRUE(notifier->join(5s));
}

TEST(FsNotifier, one_folder_under_two_names_is_watched_once_for_the_first_handler) {
    Watched w;
    auto second = std::make_shared<Recorder>();
    // Watched has already scheduled its own recorder for this folder, so this handler comes
    // second. The path is spelled differently, so comparing the text would not show that both name
    // the same folder.
    w.notifier->schedule(second, brenvik::testing::other_name_of_folder(w.dir.path()));
    w.notifier->start();
    write_file(w.dir / "once.xml", "");
    write_file(w.dir / "sentinel", "");
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    // The lookup uses the path under the first name, so the event must also carry that spelling.
    EXPECT_TRUE(w.recorder->find(w.dir / "once.xml"));
    EXPECT_TRUE(second->events().empty()) << "a notification file would be handled twice";
}

}  // namespace
}  // namespace brenvik::platform
