// Files that arrived while the program was not running: offered once at the
// next start, sent in creation order on Yes, recorded as skipped on No.
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using history::SendState;
using testing::write_file;

class CatchUpTest : public testing::HistoryTest {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        fs::create_directories(watch);
    }

    // A run of the program: the service starts, the watcher starts (and the
    // catch-up with it) and everything queued is done.
    void program_run(history::HistoryOptions options = {}) {
        auto& s = start_service(std::move(options));
        s.watching_started({watch});
        ASSERT_TRUE(s.wait_idle(std::chrono::seconds(20)));
    }
    // Quitting: the watcher stops, which the journal notes.
    void quit() {
        service->watching_stopped();
        stop_service();
    }
    // A run whose clock is a minute behind, so that files made after it are
    // clearly newer than its marks.
    void earlier_run() {
        history::HistoryOptions options;
        options.clock = [] { return history::system_now_ms() - 60000; };
        program_run(options);
    }

    std::string drop(const std::string& name, const std::string& number) {
        const auto path = (watch / name).string();
        write_file(path, "<r><MOBILE>" + number + "</MOBILE><TEXT>" + name + "</TEXT></r>");
        return path;
    }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> out;
        for (const auto& r : gateway.requests()) {
            out.push_back(r.json()["text"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> questions_asked() {
        std::vector<std::string> out;
        for (const auto& t : questions->texts()) {
            if (t.find("arrived while Brenvik was not running") != std::string::npos) {
                out.push_back(t);
            }
        }
        return out;
    }

    fs::path watch = files / "watch";
};

TEST_F(CatchUpTest, the_first_start_ever_asks_nothing_even_with_files_waiting) {
    drop("waiting.xml", "9876543210");
    questions->answer(true);
    program_run();
    EXPECT_TRUE(questions_asked().empty());
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(CatchUpTest, files_created_while_stopped_are_offered_once_and_yes_sends_them_in_creation_order) {
    earlier_run();
    // Seen by the watcher of that run: in the journal, never offered.
    // Named the way the notifier names it: the folder, then the entry.
    run((fs::path("watch") / "handled.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>handled.xml</TEXT></r>");
    quit();

    // Created while stopped, in an order their names do not have.
    drop("b-second.xml", "9876543210");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // distinct creation times
    drop("a-third.xml", "9876543211");
    fs::create_directory(watch / "folder.xml");
    write_file(watch / "notes.txt", "not a notification");
    fs::create_directories(watch / "sub");
    write_file(watch / "sub" / "deep.xml", "<r><MOBILE>9876543212</MOBILE></r>");

    questions->answer(true);
    program_run();
    EXPECT_EQ(questions_asked(),
              (std::vector<std::string>{"2 notification files arrived while Brenvik was not running. Send them now?"}));
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{"handled.xml", "b-second.xml", "a-third.xml"}));
    EXPECT_TRUE(log->contains("\U0001F195 XML File Detected: " + (watch / "b-second.xml").string()))
        << "through the ordinary road";
    const auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].origin, "catch_up");
    EXPECT_EQ(all[1].state, SendState::sent);
    quit();

    // The next start finds them in the journal.
    program_run();
    EXPECT_EQ(questions_asked().size(), 1u);
    EXPECT_EQ(gateway.requests().size(), 3u);
}

TEST_F(CatchUpTest, no_sends_nothing_records_them_as_skipped_and_they_are_never_asked_again) {
    earlier_run();
    quit();
    const auto path = drop("late.xml", "9876543210");
    questions->answer(false);
    program_run();
    ASSERT_EQ(questions_asked(),
              (std::vector<std::string>{"1 notification file arrived while Brenvik was not running. Send it now?"}));
    EXPECT_TRUE(gateway.requests().empty());
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(all[0].state, SendState::skipped);
    EXPECT_EQ(all[0].origin, "catch_up");
    EXPECT_NE(all[0].reason.find("not running"), std::string::npos);
    quit();

    questions->answer(true);
    program_run();
    EXPECT_EQ(questions_asked().size(), 1u) << "asked once, never again";
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(CatchUpTest, a_crash_leaves_the_heartbeat_as_the_moment_watching_ended) {
    history::HistoryOptions options;
    options.clock = [] { return history::system_now_ms() - 60000; };
    program_run(options);
    stop_service();  // no watching_stopped: the process died
    drop("after-crash.xml", "9876543210");
    questions->answer(true);
    program_run();
    EXPECT_EQ(questions_asked().size(), 1u);
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{"after-crash.xml"}));
}

TEST_F(CatchUpTest, a_file_changed_under_the_same_name_counts_as_new) {
    earlier_run();
    run((fs::path("watch") / "same.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>first</TEXT></r>");
    quit();
    fs::remove(watch / "same.xml");
    write_file(watch / "same.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>second</TEXT></r>");
    questions->answer(true);
    program_run();
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace brenvik
