// The inotify notifier against real folders and files.
#include "platform/fs_notifier.h"
#include "tests/dispatch/fs_event_recorder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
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

// Runs a real notifier over temporary folders and checks which entries it reports, how its thread
// ends and what a full kernel queue leads to. Watched ties one folder, a Recorder and a notifier
// together but leaves start() to the test, so that files can be put in place before watching
// begins. Events go from the kernel through the notifier's dispatch thread into the Recorder,
// where the test thread waits for them. To show that something was not reported, a test creates a
// sentinel file last: once it arrives, the earlier events have been handled.
struct Watched {
    TempDir dir;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<FsNotifier> notifier = create_fs_notifier();

    Watched() { notifier->schedule(recorder, dir.path()); }
    // The release comes first: with a callback still held by block_on, stop and join would each
    // use up their five seconds. After that the members go in reverse order, so the notifier is
    // destroyed before the recorder and the folder it uses.
    ~Watched() {
        recorder->release();
        notifier->stop(5s);
        notifier->join(5s);
    }
};

TEST(FsNotifier, reports_files_and_folders_created_directly_in_the_folder) {
    Watched w;
    w.notifier->start();
    EXPECT_TRUE(w.notifier->is_alive());

    write_file(w.dir / "a.xml", "<r/>");
    fs::create_directory(w.dir / "sub");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sub"));
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "a.xml"));
    EXPECT_FALSE(w.recorder->find(w.dir / "a.xml")->is_directory);
    EXPECT_TRUE(w.recorder->find(w.dir / "sub")->is_directory);
}

TEST(FsNotifier, entries_inside_a_subfolder_are_not_reported) {
    Watched w;
    // Created before start(), so the subfolder itself gives no event and the sentinel is the only
    // entry left to count.
    fs::create_directory(w.dir / "sub");
    w.notifier->start();

    write_file(w.dir / "sub" / "inner.xml", "<r/>");
    fs::create_directory(w.dir / "sub" / "deeper");
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    // The one event is the sentinel. A recursive watch would add inner.xml and deeper and make it
    // three.
    EXPECT_EQ(w.recorder->events().size(), 1u);
}

TEST(FsNotifier, rewriting_an_existing_file_is_not_a_creation_but_delete_and_create_is) {
    Watched w;
    write_file(w.dir / "a.xml", "<old/>");
    w.notifier->start();

    // Opening a file that exists, to replace or to extend its content, adds no directory entry, so
    // inotify sends no create event for it.
    write_file(w.dir / "a.xml", "<rewritten/>");
    { std::ofstream(w.dir / "a.xml", std::ios::app) << "<!-- appended -->"; }
    write_file(w.dir / "sentinel1", "");
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel1"));
    EXPECT_FALSE(w.recorder->find(w.dir / "a.xml"));

    // With the entry gone, the same name written again is a new directory entry and has to be
    // reported, even though the notifier has met that path before.
    fs::remove(w.dir / "a.xml");
    write_file(w.dir / "a.xml", "<new/>");
    EXPECT_TRUE(w.recorder->wait_for(w.dir / "a.xml"));
}

TEST(FsNotifier, a_move_from_outside_counts_as_created_and_a_rename_inside_does_not) {
    TempDir outside;
    TempDir other_watched;
    Watched w;
    auto other_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(other_recorder, other_watched.path());
    write_file(w.dir / "draft.tmp", "<r/>");
    write_file(outside / "from_outside.xml", "<r/>");
    // All three files exist before start(), so a later event for one of them can come only from
    // its move.
    write_file(other_watched / "from_watched.xml", "<r/>");
    w.notifier->start();

    fs::rename(w.dir / "draft.tmp", w.dir / "renamed.xml");
    fs::rename(outside / "from_outside.xml", w.dir / "from_outside.xml");
    // Both folders are watched here, so inotify sends a moved-from and a moved-to record with the
    // same cookie, just as for a rename inside one folder. Pairing by cookie alone would swallow
    // this arrival; the folders of the two halves have to be compared as well.
    fs::rename(other_watched / "from_watched.xml", w.dir / "from_watched.xml");
    write_file(w.dir / "sentinel", "");

    ASSERT_TRUE(w.recorder->wait_for(w.dir / "sentinel"));
    EXPECT_TRUE(w.recorder->find(w.dir / "from_outside.xml"));
    EXPECT_TRUE(w.recorder->find(w.dir / "from_watched.xml")) << "another folder counts as outside";
    EXPECT_FALSE(w.recorder->find(w.dir / "renamed.xml"));
    EXPECT_TRUE(other_recorder->events().empty()) << "moving out is not a creation";
}

TEST(FsNotifier, a_rename_split_across_two_reads_after_slow_callbacks_is_still_not_a_creation) {
    // Names of 15 characters make 32-byte inotify records, so 2047 creations
    // and the first half of a rename fill the notifier's 64 KiB read exactly;
    // the second half starts the next read. One slow callback in between
    // keeps that next read well apart in time from the first.
    struct SlowRecorder : Recorder {
        // Runs on the dispatch thread, so the sleep delays the next read. The slow file is the
        // last creation of the full batch, which puts the pause between the two halves of the
        // rename.
        void on_created(const FsEvent& event) override {
            if (event.src_path.ends_with("slow")) {
                std::this_thread::sleep_for(700ms);
            }
            Recorder::on_created(event);
        }
    };
    TempDir dir;
    auto recorder = std::make_shared<SlowRecorder>();
    // Holding the thread in the first callback lets everything created afterwards pile up in the
    // kernel, so that the next read finds a full batch instead of a few records at a time.
    recorder->block_on("hold");
    auto notifier = create_fs_notifier();
    notifier->schedule(recorder, dir.path());
    // Exists before start(), so its creation takes no room in the batch that is counted out below.
    write_file(dir / "aaaaaaaaaaaaaaa", "");
    notifier->start();
    write_file(dir / "hold", "");
    ASSERT_TRUE(recorder->wait_blocked());

    char name[16];
    // The 2046 names and the slow one make 2047 records of 32 bytes, 65504 in all. That leaves 32
    // of the 65536 bytes, just enough for the moved-from record. Each name is "c" and 14 digits,
    // which with the closing null fills the 16 bytes of the buffer.
    for (int i = 0; i < 2046; ++i) {
        std::snprintf(name, sizeof name, "c%014d", i);
        write_file(dir / name, "");
    }
    write_file(dir / "s0000000000slow", "");
    fs::rename(dir / "aaaaaaaaaaaaaaa", dir / "bbbbbbbbbbbbbbb");
    write_file(dir / "zzzzzzzzzzzzzzz", "");
    recorder->release();

    // This file is created after the rename, so its arrival shows that both halves were read.
    // EXPECT rather than ASSERT lets the test go on to the stop and join below, which no Watched
    // does for it here.
    EXPECT_TRUE(recorder->wait_for(dir / "zzzzzzzzzzzzzzz", 10s));
    EXPECT_TRUE(recorder->find(dir / "s0000000000slow"));
    EXPECT_FALSE(recorder->find(dir / "bbbbbbbbbbbbbbb")) << "a rename inside the folder was reported as created";
    notifier->stop(5s);
    notifier->join(5s);
}

TEST(FsNotifier, all_folders_share_one_dispatch_thread_one_event_at_a_time) {
    TempDir second;
    Watched w;
    auto second_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(second_recorder, second.path());
    w.notifier->start();

    for (int i = 0; i < 20; ++i) {
        write_file(w.dir / ("a" + std::to_string(i)), "");
        write_file(second / ("b" + std::to_string(i)), "");
    }
    // Waiting for the last file of each folder is enough: events of one folder come in order, so
    // the 19 before it have been recorded too.
    ASSERT_TRUE(w.recorder->wait_for(w.dir / "a19"));
    ASSERT_TRUE(second_recorder->wait_for(second / "b19"));

    auto threads = w.recorder->threads();
    const auto second_threads = second_recorder->threads();
    // Merging the two sets of thread ids leaves one id only if both recorders were called from the
    // same single thread.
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
    auto notifier = create_fs_notifier();
    notifier->schedule(std::make_shared<Recorder>(), dir.path());
    // The good folder is scheduled first, so start() fails after it has had a chance to set up a
    // watch. A missing folder is accepted by schedule() and comes to light only in start().
    notifier->schedule(std::make_shared<Recorder>(), dir / "missing");
    EXPECT_THROW(notifier->start(), std::system_error);
    EXPECT_FALSE(notifier->is_alive());
}

TEST(FsNotifier, stop_waits_for_the_callback_in_progress_and_drops_undelivered_events) {
    Watched w;
    w.recorder->block_on("first");
    w.notifier->start();
    write_file(w.dir / "first", "");
    ASSERT_TRUE(w.recorder->wait_blocked());
    write_file(w.dir / "second", "");
    write_file(w.dir / "third", "");

    std::atomic<bool> stopped{false};
    // stop() has to run on a thread of its own, because it blocks until the callback ends and the
    // test thread is the one that lets the callback end.
    std::thread stopper([&] {
        EXPECT_TRUE(w.notifier->stop(10s));
        stopped = true;
    });
    // Gives a stop() that wrongly returns early the time to set the flag. The callback cannot end
    // in the meantime, since release() comes later.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped) << "stop returned while a callback was still running";
    w.recorder->release();
    stopper.join();

    EXPECT_EQ(w.recorder->finished(), 1) << "stop must not return before the callback ends";
    EXPECT_TRUE(w.notifier->join(2s));
    EXPECT_FALSE(w.notifier->is_alive());
    write_file(w.dir / "after_stop", "");
    std::this_thread::sleep_for(50ms);
    // Only "first" was delivered. "second" and "third" were waiting when stop() was called, and
    // "after_stop" came when no thread was left to report it.
    EXPECT_EQ(w.recorder->events().size(), 1u);
}

TEST(FsNotifier, stop_gives_up_at_its_limit_on_a_callback_that_does_not_end) {
    Watched w;
    w.recorder->block_on("stuck");
    w.notifier->start();
    write_file(w.dir / "stuck", "");
    ASSERT_TRUE(w.recorder->wait_blocked());
    write_file(w.dir / "queued", "");

    // Both calls report false once their 50 ms are over, but the request to stop stays in force:
    // after the release the thread ends without a second stop().
    EXPECT_FALSE(w.notifier->stop(50ms));
    EXPECT_FALSE(w.notifier->join(50ms));

    // Once the callback ends, the thread ends without delivering what queued.
    w.recorder->release();
    EXPECT_TRUE(w.notifier->join(5s));
    EXPECT_EQ(w.recorder->events().size(), 1u);
    // With the thread already ended there is nothing to wait for, so even a limit of zero
    // succeeds.
    EXPECT_TRUE(w.notifier->stop(0ms));
}

TEST(FsNotifier, join_gives_up_at_its_limit_while_the_thread_runs) {
    Watched w;
    w.notifier->start();
    // join() only waits and does not ask the thread to end, so the notifier is still alive after
    // the limit has passed.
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
        FsNotifier* target = nullptr;
        std::atomic<int> calls{0};
        void on_created(const FsEvent&) override {
            ++calls;
            // Called on the dispatch thread itself. A stop() that waited for the running callback
            // would be waiting for its own caller.
            target->stop(5s);
        }
    };
    auto stopper = std::make_shared<Stopper>();
    // Has to be set before start(), since the callback uses the pointer without checking it.
    stopper->target = notifier.get();
    notifier->schedule(stopper, dir.path());
    notifier->start();
    write_file(dir / "a", "");
    write_file(dir / "b", "");
    EXPECT_TRUE(notifier->join(5s));
    // One call means that "b" was dropped: a stop asked for inside a callback takes effect as soon
    // as that callback returns.
    EXPECT_EQ(stopper->calls, 1);
}

TEST(FsNotifier, destroying_it_never_waits_for_a_blocked_callback) {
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
    // The notifier is gone, so there is nothing left to join; the test polls for up to 200 times 5
    // ms, one second. The callback must still finish properly in the recorder, which has outlived
    // the notifier.
    for (int i = 0; i < 200 && recorder->finished() == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(recorder->finished(), 1);
}

TEST(FsNotifierDeathTest, the_dispatch_thread_does_not_keep_the_process_from_exiting) {
    // In this style the child runs the test binary afresh instead of going on from a fork, which
    // would copy only the calling thread of a process that may have several.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
                // A code of its own keeps a callback that never started from passing as the clean
                // exit with 0 that the test expects.
                std::exit(3);
            }
            std::error_code ec;
            fs::remove_all(dir.path(), ec);  // the child's own folder; exit skips ~TempDir
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FsNotifier, a_kernel_queue_overflow_is_reported_for_each_folder) {
    TempDir second;
    Watched w;
    auto second_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(second_recorder, second.path());
    std::mutex mutex;
    std::vector<fs::path> overflowed;
    // Runs on the notifier's thread while the test thread polls the list, hence the mutex. It is
    // set before start(), so no overflow can come before it.
    w.notifier->set_overflow_callback([&](const fs::path& folder) {
        std::lock_guard lock(mutex);
        overflowed.push_back(folder);
    });
    w.recorder->block_on("hold");
    w.notifier->start();
    write_file(w.dir / "hold", "");
    ASSERT_TRUE(w.recorder->wait_blocked());

    // More creations than the kernel queues for one instance by default.
    int limit = 16384;
    // The limit can be set differently on each machine, so the real value is read; 16384 serves if
    // the file cannot be opened or parsed.
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) {
            limit = 16384;
        }
        std::fclose(f);
    }
    // With a limit of 16384 this creates 16484 files, so the queue fills while the thread is held
    // and the kernel adds one overflow record at its end.
    for (int i = 0; i < limit + 100; ++i) {
        std::ofstream(w.dir / ("f" + std::to_string(i)));
    }
    w.recorder->release();

    // Polls for up to ten seconds, as the queued creations are delivered before the overflow
    // record is reached. The lock is dropped before each sleep so that the callback can add its
    // folder.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(mutex);
            if (overflowed.size() >= 2) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    // The kernel's overflow record names no watch, so events of any folder may be lost. Both
    // folders are expected, once each and in the order they were scheduled, although nothing was
    // created in the second.
    EXPECT_EQ(overflowed, (std::vector<fs::path>{w.dir.path(), second.path()}));
}

}  // namespace
}  // namespace brenvik::platform
