// Notification files that their exporter is still writing when the road
// reads them: waited for until they settle, within a limit, and cut short by
// a stop.
#include "app/dispatch/notification_file.h"
#include "app/dispatch/xml_file_handler.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/dispatch/slow_writer.h"
#include "util/utf8_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing::append_to_file;
using testing::write_file;
using testing::WrittenOnAsItsRunBegins;

const std::string kDetected = "\U0001F195 XML File Detected: ";
const std::string kSentText = "\u2705 Sent text to 9876543210: 201 \u2013 {\"id\":\"msg-1\"}";

class SlowWriterTest : public testing::DispatchTest {
protected:
    std::string file(const std::string& name) { return path_to_utf8(files / name); }

    static RoadOptions waiting(WriteWait wait, std::shared_ptr<RoadStop> stop = nullptr) {
        RoadOptions options;
        options.settle_pause = 0ms;
        options.write_wait = wait;
        options.stop = std::move(stop);
        return options;
    }

    static std::string waiting_line(const std::string& path) {
        return "Waiting for " + path + " to be completely written...";
    }

    // What reading the file as it now stands fails with.
    static std::string read_failure(const std::string& path) {
        try {
            NotificationFile::read(to_path(path));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(it reads)";
    }

    long count(const std::string& line) {
        const auto& all = log->lines();
        return std::count(all.begin(), all.end(), line);
    }

    testing::ObserverReset reset_observer;
};

TEST_F(SlowWriterTest, a_file_written_on_after_it_was_reported_is_sent_once_when_complete) {
    const std::string path = file("slow.xml");
    write_file(to_path(path), "<r><MOBILE>98765");
    WrittenOnAsItsRunBegins::install(path, "43210</MOBILE><TEXT>written in");

    std::thread road([&] {
        XMLFileHandler(waiting({.unchanged = 300ms, .limit = 30s, .poll = 10ms})).on_created({path, false});
    });
    ASSERT_TRUE(log->wait_for_prefix(waiting_line(path)));
    append_to_file(path, " pieces</TEXT></r>");
    road.join();

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json()["text"], "written in pieces");
    EXPECT_EQ(handler_lines(), (std::vector<std::string>{kDetected + path, waiting_line(path),
                                                         "Sending text message to: 9876543210", kSentText}));
}

TEST_F(SlowWriterTest, a_file_that_settles_unfinished_fails_as_a_file_that_is_not_well_formed) {
    const std::string path = file("cut.xml");
    write_file(to_path(path), "<r><MOBILE>9876543210</MOBILE>");
    WrittenOnAsItsRunBegins::install(path, "<TEXT>the exporter gave u");

    XMLFileHandler(waiting({.unchanged = 100ms, .limit = 30s, .poll = 10ms})).on_created({path, false});

    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(handler_lines(), (std::vector<std::string>{kDetected + path, waiting_line(path),
                                                         "Something went wrong with sending message for " + path +
                                                             ": " + read_failure(path)}));
    EXPECT_NE(read_failure(path).find("not well-formed"), std::string::npos);
}

TEST_F(SlowWriterTest, a_file_that_never_stops_changing_fails_at_the_limit) {
    const std::string path = file("endless.xml");
    write_file(to_path(path), "<r><MOBILE>9876543210</MOBILE><TEXT>");
    WrittenOnAsItsRunBegins::install(path, "a");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            append_to_file(path, "a");
            std::this_thread::sleep_for(2ms);
        }
    });

    // Quiet spells far longer than the writer's pauses, so the file is never
    // read again: only the limit ends the wait.
    XMLFileHandler(waiting({.unchanged = 1000ms, .limit = 2000ms, .poll = 10ms})).on_created({path, false});
    done = true;
    writer.join();

    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(count(waiting_line(path)), 1);
    const std::string failure = "Something went wrong with sending message for " + path +
                                ": still not completely written after 2 s, the last read said: XML file is not "
                                "well-formed (";
    EXPECT_TRUE(log->contains_prefix(failure)) << ::testing::PrintToString(log->lines());
}

TEST_F(SlowWriterTest, a_finished_file_that_is_not_well_formed_fails_at_once) {
    const std::string path = file("broken.xml");
    write_file(to_path(path), "<r><MOBILE>9876543210</MOBILE>");

    XMLFileHandler(waiting({.unchanged = 30s, .limit = 60s, .poll = 10ms})).on_created({path, false});

    EXPECT_EQ(handler_lines(),
              (std::vector<std::string>{kDetected + path, "Something went wrong with sending message for " + path +
                                                              ": " + read_failure(path)}));
}

TEST_F(SlowWriterTest, other_files_take_the_road_while_one_waits_and_a_stop_ends_the_wait) {
    const std::string slow = file("slow.xml");
    const std::string ready = file("ready.xml");
    write_file(to_path(slow), "<r><MOBILE>9876543210</MOBILE>");
    write_file(to_path(ready), "<r><MOBILE>9876543210</MOBILE><TEXT>ready</TEXT></r>");
    const auto observer = WrittenOnAsItsRunBegins::install(slow, "<TEXT>sl");
    const auto stop = std::make_shared<RoadStop>();

    std::thread waiting_road([&] {
        XMLFileHandler(waiting({.unchanged = 30s, .limit = 60s, .poll = 10ms}, stop)).on_created({slow, false});
    });
    ASSERT_TRUE(log->wait_for_prefix(waiting_line(slow)));
    std::thread other_road([&] { XMLFileHandler(std::chrono::milliseconds(0)).on_created({ready, false}); });
    const bool other_sent = gateway.wait_for_requests(1);
    stop->request_stop();
    waiting_road.join();
    other_road.join();

    EXPECT_TRUE(other_sent) << "the file ready to go waited behind the one still being written";
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].json()["text"], "ready");
    EXPECT_TRUE(log->contains("Stopped waiting for " + slow + ": the watcher is stopping. The file is not sent."));
    EXPECT_EQ(observer->failures(),
              std::vector<std::string>{"Stopped waiting for the file to be completely written: the watcher stopped."});
}

}  // namespace
}  // namespace brenvik
