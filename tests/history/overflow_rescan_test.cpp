// A burst of files larger than what the system keeps for the notifier while
// its thread is busy: the events lost are made good by a rescan of the
// folder through the catch-up's rule, so every file is sent once, in order,
// without a question. Real notifier, real folders, the journal.
#include "app/dispatch/folder_watcher.h"
#include "app/history/catch_up.h"
#include "configuration/config.h"
#include "tests/dispatch/overflow_burst.h"
#include "tests/history/history_fixture.h"
#include "util/utf8_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OverflowRescanTest : public testing::HistoryTest {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        fs::create_directories(watch);
        fs::create_directories(staging);
        Config().set({"directory", "watch_directories"}, path_to_utf8(watch));
        history::HistoryOptions options;
        options.listed_folders = history::configured_watch_folders;
        start_service(std::move(options));
        start_watch_directory(WatcherTimings{0ms, 5000ms});
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(30)));
    }
    void TearDown() override {
        gateway.release();
        stop_watch_directory();
        HistoryTest::TearDown();
    }

    static std::string notification(const std::string& text) {
        return "<r><MOBILE>9876543210</MOBILE><TEXT>" + text + "</TEXT></r>";
    }
    // Complete before the notifier reports it: written beside, then moved in.
    void move_in(const std::string& name, const std::string& text) {
        testing::write_file(staging / name, notification(text));
        fs::rename(staging / name, watch / name);
    }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> texts;
        for (const auto& request : gateway.requests()) {
            texts.push_back(request.json()["text"].get<std::string>());
        }
        return texts;
    }
    bool wait_for_lost_events_line(std::chrono::seconds limit) {
        const std::string prefix = "File events were lost in " + path_to_utf8(watch) + ": ";
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log->contains_prefix(prefix)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    fs::path watch = files / "watched";
    fs::path staging = files / "staging";
};

TEST_F(OverflowRescanTest, files_whose_events_were_lost_are_each_sent_once_in_order) {
    gateway.hold();
    move_in("hold.xml", "hold");
    ASSERT_TRUE(gateway.wait_for_requests(1));  // the notifier's thread waits in this send
    // At least 20,000 files, and more than the system keeps meanwhile.
    const testing::OverflowBurst burst = testing::burst_that_overflows();
    const int count = testing::rescan_burst_size();
    std::vector<std::string> expected = {"hold"};
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%06d", i);
        std::string name = std::string("f") + number;
        name.resize(std::max(name.size(), burst.name_length), 'x');
        testing::write_file(watch / (name + ".xml"), notification(number));
        expected.emplace_back(number);
    }
    gateway.release();
    // The log is taken in as the files go (it is read while waiting).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (gateway.requests().size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        log->lines();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(wait_for_lost_events_line(std::chrono::seconds(5))) << "the burst did not overflow";
    ASSERT_EQ(gateway.requests().size(), expected.size()) << "not every file was sent in time";
    std::this_thread::sleep_for(200ms);  // nothing more comes

    const std::vector<std::string> sent = sent_texts();
    std::map<std::string, int> times;
    for (const auto& text : sent) {
        ++times[text];
    }
    for (const auto& text : expected) {
        EXPECT_EQ(times[text], 1) << text;
    }
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(std::is_sorted(sent.begin() + 1, sent.end())) << "not in the order the files came";
    EXPECT_TRUE(questions->texts().empty()) << "a question was asked";

    // The warning says how many the rescan found; with the files the
    // notifier did report, that is the whole burst.
    std::size_t found = 0;
    const std::string prefix = "File events were lost in " + path_to_utf8(watch) + ": a rescan found ";
    for (const auto& line : log->lines()) {
        if (line.rfind(prefix, 0) == 0) {
            found += std::stoul(line.substr(prefix.size()));
        }
    }
    std::size_t reported = 0;
    for (const auto& line : log->lines()) {
        if (line.rfind("\U0001F195 XML File Detected: ", 0) == 0) {
            ++reported;
        }
    }
    EXPECT_GT(found, 0u);
    EXPECT_EQ(reported, expected.size()) << "each file is taken up once, by its event or by the rescan";
}

TEST_F(OverflowRescanTest, what_the_rescan_takes_as_unknown_is_what_the_catch_up_would) {
    move_in("sent.xml", "sent");
    ASSERT_TRUE(gateway.wait_for_requests(1));
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    stop_watch_directory();
    move_in("later.xml", "later");
    move_in("later2.xml", "later2");
    const auto unknown = service->unknown_files(watch, 1);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->paths, std::vector<std::string>{path_to_utf8(watch / "later.xml")});
    EXPECT_EQ(unknown->more, 1u);
    // A folder without a baseline: old files cannot be told from new ones.
    EXPECT_FALSE(service->unknown_files(staging, 10));
}

}  // namespace
}  // namespace brenvik
