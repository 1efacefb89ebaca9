// The folder watcher with the real notifier, real folders and a gateway on
// loopback.
#include "app/dispatch/folder_watcher.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/dispatch/overflow_burst.h"
#include "tests/dispatch/slow_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Runs the watcher end to end: a test stores the watch list, starts the watcher, writes
// notification files and judges the outcome by the requests the gateway received and the lines
// logged. The list is read at each start, so watch() has to come before start_watch_directory().
// Start and stop act on one watcher shared by the whole process, which is why it must be stopped
// before the next test. Holding the gateway keeps a file inside its send, which gives the tests on
// stopping and on lost events a known point to act at. Log lines are compared by their text, so
// rewording a message breaks these tests.
const std::string kDetected = "\U0001F195 XML File Detected: ";
const std::string kWatching = "\U0001F440 Watching directory: ";

// The text goes in unescaped, so it must not hold characters such as < or &. It comes back as
// "text" in the request body, which is how the tests tell which file a request came from.
std::string notification(const std::string& text) {
    return "<r><MOBILE>9876543210</MOBILE><TEXT>" + text + "</TEXT></r>";
}

class FolderWatcherTest : public testing::DispatchTest {
protected:
    // The watcher has to stop first: its thread uses the gateway, the log and the start-up
    // snapshot, and the base class clears the snapshot here, while the members go soon after.
    void TearDown() override {
        stop_watch_directory();
        DispatchTest::TearDown();
    }
    // The value outlives the temporary Config, since start_watch_directory() reads it later.
    // Several folders are joined with semicolons.
    void watch(const std::string& list) { Config().set({"directory", "watch_directories"}, list); }

    std::vector<std::string> lines() { return log->lines(); }

    // Checks every 5 ms until the limit. The last look after the loop catches a line logged during
    // the final sleep.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log->contains(line)) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return log->contains(line);
    }

    // What each start in these cases gives the watcher: a short settling
    // pause, enough for write_file() to finish a file the notifier reported.
    WatcherTimings timings{100ms, 5000ms};
    TempDir a;
    TempDir b;
};

// An empty list has its own message, different from the one for a list whose entries are all
// blank. Comparing all lines also shows that nothing else was logged.
TEST_F(FolderWatcherTest, an_empty_watch_list_is_reported_and_nothing_starts) {
    watch("");
    start_watch_directory(timings);
    EXPECT_EQ(lines(), std::vector<std::string>{"No watch directory configured."});
    EXPECT_FALSE(watcher_active());
}

TEST_F(FolderWatcherTest, the_legacy_folder_is_watched_when_the_watch_list_gives_nothing) {
    // An empty object reads as absent; a null list is kept beside the legacy
    // entry when the configuration loads, so only the watcher's own fallback
    // finds the folder.
    const Json lists[] = {Json::object(), nullptr};
    // Numbers the passes, which share one gateway: the first sends "legacy 0" and, after the
    // increment, waits for 1 request, the second sends "legacy 1" and waits for 2.
    int i = 0;
    for (const auto& list : lists) {
        // On the second pass this ends the watcher of the first. It has to come before the line
        // count is taken below, or its own log lines would be compared as if the start had written
        // them.
        stop_watch_directory();
        Config config;
        config.set({"directory", "watch_directories"}, list);
        config.set({"directory", "watch_directory"}, a.path().string());
        const auto before = static_cast<long>(lines().size());
        start_watch_directory(timings);
        const auto all = lines();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
                  std::vector<std::string>{kWatching + a.path().string()})
            << list.dump();
        EXPECT_TRUE(watcher_active());

        const std::string text = "legacy " + std::to_string(i++);
        write_file(a / (text + ".xml"), notification(text));
        ASSERT_TRUE(gateway.wait_for_requests(static_cast<std::size_t>(i)));
        EXPECT_EQ(gateway.requests().back().json()["text"], text);
    }
}

// Between the semicolons there are only blanks or nothing. Such pieces are dropped silently,
// without a "does not exist" line, and only the closing message remains.
TEST_F(FolderWatcherTest, a_list_of_separators_and_blanks_has_no_valid_entry) {
    watch(" ; ;\t;");
    start_watch_directory(timings);
    EXPECT_EQ(lines(), std::vector<std::string>{"No valid watch directories found."});
    EXPECT_FALSE(watcher_active());
}

// Each missing folder gets its line in list order, and the closing message follows because no
// folder is left to watch.
TEST_F(FolderWatcherTest, only_missing_folders_are_reported_each_and_nothing_starts) {
    const std::string missing1 = (a / "missing1").string();
    const std::string missing2 = (a / "missing2").string();
    watch(missing1 + ";" + missing2);
    start_watch_directory(timings);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Watch directory does not exist: " + missing1,
                                                 "Watch directory does not exist: " + missing2,
                                                 "No valid watch directories found."}));
    EXPECT_FALSE(watcher_active());
}

TEST_F(FolderWatcherTest, with_one_of_two_folders_missing_the_other_is_watched) {
    const std::string missing = (a / "missing").string();
    // The blanks around both entries and the final semicolon must leave no trace: the log shows
    // the trimmed paths and no third entry.
    watch(" " + missing + " ; " + b.path().string() + " ;");
    start_watch_directory(timings);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Watch directory does not exist: " + missing, kWatching + b.path().string()}));
    EXPECT_TRUE(watcher_active());

    write_file(b / "n.xml", notification("from b"));
    ASSERT_TRUE(gateway.wait_for_requests(1));
    EXPECT_EQ(gateway.requests()[0].json()["text"], "from b");
    EXPECT_TRUE(log->contains(kDetected + (b / "n.xml").string()));
}

// The second start reads the changed list and reports its missing folder before it finds the
// observer running. The folder already watched gets no second "Watching directory" line, and the
// running watcher stays active.
TEST_F(FolderWatcherTest, a_second_start_checks_again_and_then_skips) {
    const std::string missing = (a / "missing").string();
    watch(b.path().string());
    start_watch_directory(timings);
    watch(b.path().string() + ";" + missing);
    log->lines();
    const auto before = log->lines().size();
    start_watch_directory(timings);
    const auto all = log->lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"Watch directory does not exist: " + missing,
                                        "File observer already running, skipping start."}));
    EXPECT_TRUE(watcher_active());
}

// TearDown() calls stop after every test, also where nothing was started or the test has stopped
// the watcher itself, so a repeated stop must be silent.
TEST_F(FolderWatcherTest, stop_while_not_watching_does_nothing) {
    stop_watch_directory();
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(watcher_active());
}

TEST_F(FolderWatcherTest, stop_logs_and_clears_the_flag) {
    watch(a.path().string());
    start_watch_directory(timings);
    stop_watch_directory();
    EXPECT_FALSE(watcher_active());
    const auto all = lines();
    // Guards the index below: size() is unsigned, so size() - 2 would wrap round with fewer than
    // two lines.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "Stopping file observer...");
    EXPECT_EQ(all.back(), "File observer stopped.");
    write_file(a / "late.xml", notification("late"));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(FolderWatcherTest, a_subfolder_is_reported_and_ignored_and_its_files_are_not_processed) {
    watch(a.path().string());
    start_watch_directory(timings);
    // The folder's name ends in .xml, so the name alone cannot rule it out; that it is a directory
    // must decide.
    fs::create_directory(a / "sub.xml");
    write_file(a / "sub.xml" / "inner.xml", notification("inner"));
    // Written last, so its request shows that the watcher has got past the events for the
    // subfolder.
    write_file(a / "top.xml", notification("top"));
    ASSERT_TRUE(gateway.wait_for_requests(1));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].json()["text"], "top");
    // As a prefix this also covers the path of inner.xml, which begins with the subfolder's path,
    // so one check rules out both.
    EXPECT_FALSE(log->contains_prefix(kDetected + (a / "sub.xml").string()));
}

TEST_F(FolderWatcherTest, a_rewrite_is_not_processed_but_delete_and_create_is) {
    // Exists before the start, so the test also shows that files already in the folder are not
    // picked up.
    write_file(a / "n.xml", notification("old"));
    watch(a.path().string());
    start_watch_directory(timings);
    write_file(a / "n.xml", notification("rewritten"));
    // Files are handled in order, so if the rewrite counted, its request would arrive before this
    // one. The marker being the first request proves the rewrite was skipped without waiting for
    // something not to happen.
    write_file(a / "marker.xml", notification("marker"));
    ASSERT_TRUE(gateway.wait_for_requests(1));
    EXPECT_EQ(gateway.requests()[0].json()["text"], "marker");

    // Removing the file first makes the next write a creation, which is what the watcher acts on.
    fs::remove(a / "n.xml");
    write_file(a / "n.xml", notification("again"));
    ASSERT_TRUE(gateway.wait_for_requests(2));
    EXPECT_EQ(gateway.requests()[1].json()["text"], "again");
}

// The order has to hold across folders, not only within one: the writes alternate between the two,
// and the requests must arrive in the order of writing.
TEST_F(FolderWatcherTest, files_from_all_folders_are_processed_one_at_a_time_in_order) {
    watch(a.path().string() + ";" + b.path().string());
    start_watch_directory(timings);
    write_file(a / "1.xml", notification("one"));
    write_file(b / "2.xml", notification("two"));
    write_file(a / "3.xml", notification("three"));
    ASSERT_TRUE(gateway.wait_for_requests(3));
    const auto r = gateway.requests();
    EXPECT_EQ(r[0].json()["text"], "one");
    EXPECT_EQ(r[1].json()["text"], "two");
    EXPECT_EQ(r[2].json()["text"], "three");
    // Each file's lines end before the next file's detection line.
    EXPECT_LT(log->index_of(kDetected + (b / "2.xml").string()), log->index_of(kDetected + (a / "3.xml").string()));
    // All three files log this same sent line, so the check concerns its first occurrence: the
    // first file is finished before the second is detected.
    EXPECT_LT(log->index_of("\u2705 Sent text to 9876543210: 201 \u2013 {\"id\":\"msg-1\"}"),
              log->index_of(kDetected + (b / "2.xml").string()));
}

TEST_F(FolderWatcherTest, stop_during_a_file_waits_for_it_and_drops_the_files_behind_it) {
    watch(a.path().string());
    start_watch_directory(timings);
    gateway.hold();
    write_file(a / "first.xml", notification("first"));
    ASSERT_TRUE(gateway.wait_for_requests(1));  // the first file is now inside its send
    write_file(a / "second.xml", notification("second"));
    std::this_thread::sleep_for(20ms);  // lets the kernel queue the second event

    // Atomic because the stopper thread sets it while this thread reads it.
    std::atomic<bool> stopped{false};
    // Stop blocks until the file in progress ends, and that file ends only when this thread
    // releases the gateway. Called directly here, stop would hold up the very release it waits
    // for.
    std::thread stopper([&] {
        stop_watch_directory();
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped) << "stop returned while a file was in progress";
    gateway.release();
    stopper.join();

    EXPECT_FALSE(watcher_active());
    const int sent = log->index_of("\u2705 Sent text to 9876543210: 201 \u2013 {\"id\":\"msg-1\"}");
    ASSERT_GE(sent, 0) << "the file in progress finished before stop returned";
    // The order of these three lines is the proof: stop was requested, then the held file was
    // sent, and only then was the observer reported as stopped.
    EXPECT_LT(log->index_of("Stopping file observer..."), sent);
    EXPECT_LT(sent, log->index_of("File observer stopped."));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gateway.requests().size(), 1u);
    EXPECT_FALSE(log->contains(kDetected + (a / "second.xml").string()));
}

TEST_F(FolderWatcherTest, stop_gives_up_on_a_file_that_does_not_end_and_a_later_start_waits_for_it) {
    // The third value limits how long stop waits for a file in progress; the message checked below
    // quotes it as 200 ms.
    timings = WatcherTimings{100ms, 5000ms, 200ms};
    watch(a.path().string());
    start_watch_directory(timings);
    gateway.hold();
    write_file(a / "stuck.xml", notification("stuck"));
    ASSERT_TRUE(gateway.wait_for_requests(1));  // the file is inside its send and stays there

    // Can run on this thread although the gateway is still held, because the limit ends the wait.
    stop_watch_directory();

    EXPECT_FALSE(watcher_active());
    EXPECT_TRUE(
        log->contains("The notification file in progress did not finish within 200 ms: the watcher stops "
                      "without it, and its recipients not yet served may get nothing."));
    EXPECT_TRUE(log->contains("File observer stopped."));
    // The old notifier's thread still runs the file: a start now leaves it be.
    start_watch_directory(timings);
    EXPECT_TRUE(log->contains("File observer already running, skipping start."));
    // "Already running" refers to the old thread, which still has its file, while the flag tells
    // whether folders are being watched. A skipped start must not set it.
    EXPECT_FALSE(watcher_active());

    // The old thread still uses the gateway and the log, so the test lets its send finish and
    // waits for the result before the fixture is taken down.
    gateway.release();
    EXPECT_TRUE(wait_for_line("\u2705 Sent text to 9876543210: 201 \u2013 {\"id\":\"msg-1\"}"));
}

TEST_F(FolderWatcherTest, stop_cuts_short_the_wait_for_a_file_still_being_written) {
    // Neither the quiet spell nor the limit can end the wait within the test.
    timings = WatcherTimings{.settle_pause = 0ms,
                             .join_limit = 5000ms,
                             .file_limit = 20000ms,
                             .write_wait = {.unchanged = 30s, .limit = 60s, .poll = 10ms}};
    const std::string path = (a / "slow.xml").string();
    const testing::ObserverReset reset_observer;
    const auto observer = testing::WrittenOnAsItsRunBegins::install(path, "<TEXT>still wri");
    watch(a.path().string());
    start_watch_directory(timings);
    // The root element is left open, and the text added by the observer does not close it, so the
    // file never becomes complete.
    write_file(a / "slow.xml", "<r><MOBILE>9876543210</MOBILE>");
    // Stop must come only once the wait has begun; earlier, there would be no wait to cut short.
    ASSERT_TRUE(log->wait_for_prefix("Waiting for " + path + " to be completely written..."));

    stop_watch_directory();

    EXPECT_FALSE(watcher_active());
    const int stopped_waiting =
        log->index_of("Stopped waiting for " + path + ": the watcher is stopping. The file is not sent.");
    ASSERT_GE(stopped_waiting, 0);
    EXPECT_LT(log->index_of("Stopping file observer..."), stopped_waiting);
    EXPECT_LT(stopped_waiting, log->index_of("File observer stopped."));
    // The quiet spell of 30 s and the write limit of 60 s both exceed the file limit of 20 s. A
    // stop that did not interrupt the wait would run into that limit and log this message.
    EXPECT_FALSE(log->contains_prefix("The notification file in progress did not finish"));
    EXPECT_TRUE(gateway.requests().empty());
    // The observer is given its own wording of the reason, different from the log line above and
    // without the path.
    EXPECT_EQ(observer->failures(),
              std::vector<std::string>{"Stopped waiting for the file to be completely written: the watcher stopped."});
}

// Both sides of the change are checked: the new folder's file is sent, and one written to the
// former folder brings no request.
TEST_F(FolderWatcherTest, stop_then_start_uses_the_changed_watch_list) {
    watch(a.path().string());
    start_watch_directory(timings);
    stop_watch_directory();
    watch(b.path().string());
    start_watch_directory(timings);
    EXPECT_TRUE(watcher_active());
    EXPECT_TRUE(log->contains(kWatching + b.path().string()));

    write_file(a / "old.xml", notification("removed folder"));
    write_file(b / "new.xml", notification("added folder"));
    ASSERT_TRUE(gateway.wait_for_requests(1));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].json()["text"], "added folder");
}

TEST_F(FolderWatcherTest, lost_kernel_events_are_reported_as_a_warning_naming_the_folder) {
    watch(a.path().string());
    start_watch_directory(timings);
    // While the dispatch thread is stuck in a send, events pile up unread, which is what lets the
    // burst overflow the queue.
    gateway.hold();
    write_file(a / "hold.xml", notification("hold"));
    ASSERT_TRUE(gateway.wait_for_requests(1));  // the dispatch thread waits in the send
    // As many new entries as overflow what the system keeps for the notifier.
    const testing::OverflowBurst burst = testing::burst_that_overflows();
    for (int i = 0; i < burst.entries; ++i) {
        std::string name = "f" + std::to_string(i);
        // Pads with x up to the burst's name length: for 8, f12 becomes f12xxxxx. The max keeps
        // longer names whole, since cutting digits off could give two files the same name and
        // fewer new entries.
        name.resize(std::max(name.size(), burst.name_length), 'x');
        // The unnamed stream closes at the end of the statement, so the burst never holds more
        // than one file open.
        std::ofstream(a / name);
    }
    // The loss can be reported only after the dispatch thread is free again, so the release comes
    // before the wait. The limit is 10 s instead of the usual 5 s, as events queued before the
    // loss may have to be worked through first.
    gateway.release();
    EXPECT_TRUE(wait_for_line(
        "File events were lost in " + a.path().string() + ": new files there may have been missed.", 10s));
}

}  // namespace
}  // namespace brenvik
