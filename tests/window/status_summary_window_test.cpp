// The status line in the window: the panel, the tray's tooltip and the
// closing question say the cause and the next step of each state, made by
// the real worker from the state's real cause.
#include "tests/window/window_fixture.h"

#include "app/supervision/status_summary.h"
#include "tests/supervision/test_gateway.h"
#include "tests/support/test_server.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

namespace brenvik::testing {
namespace {

using window::MainWindow;
using window::MessageBoxes;

// What the panel shows after the phase character. The folder count follows it, so the last row
// below expects "|", this text and then " Watching 2 folders."
const QString kSpinnerText = " You are connected to WhatsApp and the file watcher is active.";

// Gives a base URL on which connecting fails at once. A server is started just to get a port
// number that was free, and leaving the inner block takes the server down again.
std::string closed_port_url() {
    int port = 0;
    {
        TestServer gone;
        gone.start();
        port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/api/";
}

class StatusSummaryWindowTest : public WindowTest {
protected:
    QString status() { return child<QLabel>("status_lbl")->text(); }

    // A window whose worker passes every 30 ms against `base_url`.
    MainWindow& window_with_worker(const std::string& api_key, const std::string& base_url, const std::string& watch) {
        // The settings are written before the window is made, because its worker starts with it
        // and its first pass must already find them.
        set_config({"whatsapp", "api_key"}, api_key);
        set_config({"whatsapp", "session"}, gateway_.session());
        set_config({"whatsapp", "base_url"}, base_url);
        set_config({"directory", "watch_directories"}, watch);
        auto opts = options();
        opts.core.run_status_worker = true;
        // Both waiting times are 30 ms, so states that would normally be tried again after seconds
        // come round within a test.
        opts.core.worker_intervals = {std::chrono::milliseconds(30), std::chrono::milliseconds(30)};
        return make_window(opts);
    }

    int live_log_count(const std::string& line) {
        const auto all = live_log();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }

    TestGateway gateway_;
};

TEST_F(StatusSummaryWindowTest, each_cause_is_shown_with_its_next_step_and_logged_once) {
    // Two folders that exist, for the last row. The "no folder" row names a path inside the first
    // one that is not created.
    TempDir one;
    TempDir two;
    const std::string dead = closed_port_url();
    const std::string live = gateway_.base_url();
    // Each row pairs a real cause, made from settings and the gateway's answer, with the state,
    // the panel text and the bar it must lead to.
    struct Case {
        const char* name;
        std::string api_key;
        std::string base_url;
        CannedAnswer status;
        std::string watch;
        StatusState state;
        std::string shown;  // the line's start in the panel
        bool bar;           // the bar runs: Brenvik tries again by itself
    };
    // An empty answer stands where the cause lies elsewhere: without a key or a reachable port it
    // plays no part. The row with the cut base URL does set a WORKING answer, and the 404 it
    // expects shows that this answer was not reached. An empty watch setting leaves the folders
    // out of the matter.
    const Case cases[] = {
        {"not set up",
         "",
         live,
         {},
         "",
         StatusState::not_configured,
         "Brenvik is not set up: the API key is missing. Please enter it in Settings",
         false},
        {"refused key",
         "k",
         live,
         {401, R"({"message":"Unauthorized","statusCode":401})"},
         "",
         StatusState::key_refused,
         KEY_REFUSED_TEXT,
         false},
        {"unknown session",
         "k",
         live,
         {404, R"({"statusCode":404,"message":"Session not found","error":"Not Found"})"},
         "",
         StatusState::session_unknown,
         "The gateway does not know the session name (Session not found). Please check the Session in Settings.",
         false},
        {"closed port",
         "k",
         dead,
         {},
         "",
         StatusState::unreachable,
         "The gateway at " + dead + " cannot be reached (",
         true},
        {"base URL without its slash",
         "k",
         live.substr(0, live.size() - 1),
         {200, R"({"status":"WORKING"})"},
         "",
         StatusState::base_url_not_found,
         "The gateway answered 404 (not found) below the base URL ",
         false},
        {"no folder",
         "k",
         live,
         {200, R"({"status":"WORKING"})"},
         (one / "gone").string(),
         StatusState::no_watched_folder,
         "Connected to WhatsApp, but no watched folder exists. Please add an existing folder in Settings",
         false},
        {"two folders",
         "k",
         live,
         {200, R"({"status":"WORKING"})"},
         one.path().string() + ";" + two.path().string(),
         StatusState::watching,
         "|" + kSpinnerText.toStdString() + " Watching 2 folders.",
         false},
    };
    // Starting a session is refused throughout, so a worker that tries to start the unknown one
    // cannot turn that row into a different state.
    gateway_.answer_start({422, R"({"message":"WAHA Core support only 'default' session.","statusCode":422})"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window exists, so that its worker does not get the answer of the row
        // before on its first pass.
        gateway_.answer_status(c.status);
        MainWindow& w = window_with_worker(c.api_key, c.base_url, c.watch);
        const QString shown = QString::fromStdString(c.shown);
        // Only the start is compared, since some lines end in details that vary, such as the
        // connection error in brackets. The text actually shown is printed on failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith(shown); }, 10000)) << status().toStdString();
        EXPECT_EQ(w.status_summary().state, c.state);
        // While watching, the panel has the spinner's character in front of the summary, so the
        // two are not equal and the spinner is running.
        if (c.state != StatusState::watching) {
            EXPECT_EQ(status(), QString::fromStdString(w.status_summary().whole()));
            EXPECT_FALSE(status().contains("file watcher is active"));
            EXPECT_FALSE(w.spinner_running());
        }
        EXPECT_EQ(w.progress_running(), c.bar);
        // A few more passes in the same state: one log line, when it began.
        const int passes = gateway_.status_requests();
        // (Without settings, or without the gateway's status path, no status call is counted.)
        if (c.state != StatusState::not_configured && c.state != StatusState::unreachable &&
            c.state != StatusState::base_url_not_found) {
            ASSERT_TRUE(gateway_.wait_for_status_requests(passes + 3));
        } else {
            // Nothing can be counted here, so time stands in for it: 200 ms is room for about six
            // passes at 30 ms.
            QTest::qWait(200);
        }
        // Handles what the worker has queued by now, so a repeated log line could not slip in
        // after the count.
        w.process_status_queue();
        // The line's start stays while its cause lasts (a failed connection's
        // account may name the milliseconds it took).
        const std::string start = c.state == StatusState::watching ? w.status_summary().text : c.shown;
        int logged = 0;
        for (const auto& line : live_log()) {
            logged += line.rfind("Status: " + start, 0) == 0;
        }
        EXPECT_EQ(logged, 1) << w.status_summary().whole();
        // The old window and its worker go before the next row changes the settings and the
        // answer; otherwise that worker would go on asking the gateway and add to its request
        // count.
        window_.reset();
        // Ends the watching that a row with folders may have begun, so the next row starts without
        // it.
        stop_watch_directory();
    }
}

// No worker runs here: the states are handed to update_ui() one after the other, so each effect on
// the tray can be checked right after its cause.
TEST_F(StatusSummaryWindowTest, the_tray_tooltip_and_the_closing_question_follow_the_state) {
    RunningWatcher watcher;
    MainWindow& w = make_window();
    w.update_ui(SessionState::watching(1));
    // The answer has to be set before close(), which asks its question and needs the reply before
    // it returns. No sends the window to the tray.
    MessageBoxes::set_next_answer(Answer::No);
    w.close();
    // The tooltip has the status text without the spinner's character, so turning the spinner does
    // not change it.
    ASSERT_EQ(tray_.created.size(), 1u);
    EXPECT_EQ(tray_.created[0].title,
              "Brenvik Watcher\nYou are connected to WhatsApp and the file watcher is active. Watching 1 folder.");
    auto questions = boxes();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text.rfind("WhatsApp is connected and watching.\n\n", 0), 0u) << questions[0].text;

    // The gateway refuses the key while the window is in the tray.
    w.update_ui(SessionState::key_refused("401"));
    // titles holds the changes made after the icon was created; the text it was created with is in
    // created[0].
    ASSERT_EQ(tray_.titles.size(), 1u);
    EXPECT_EQ(tray_.titles.back(), QString("Brenvik Watcher\n") + KEY_REFUSED_TEXT);
    w.update_ui(SessionState::key_refused("401"));
    EXPECT_EQ(tray_.titles.size(), 1u) << "the same line is not set again";

    const std::string dead = closed_port_url();
    // A time ten seconds ahead gives the summary a next try to name. Its clock time differs from
    // run to run, so the last check looks at the words before it.
    const auto next = std::chrono::system_clock::now() + std::chrono::seconds(10);
    w.update_ui(SessionState::unreachable(dead, next, "Couldn't connect to server"));
    const StatusSummary line = w.status_summary();
    ASSERT_EQ(line.state, StatusState::unreachable);
    EXPECT_EQ(tray_.titles.back(), QString::fromStdString("Brenvik Watcher\n" + line.whole()));

    // Closing now says why it is not connected, never "connected and watching".
    w.showNormal();
    MessageBoxes::set_next_answer(Answer::Cancel);
    w.close();
    // One question again, although the window has been closed twice: boxes() gives those asked
    // since it was last called.
    questions = boxes();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text,
              line.whole() +
                  "\n\nDo you want to quit the application completely (Yes),\nor minimize it to the system tray (No)?");
    EXPECT_EQ(line.next_step.rfind("Next try at ", 0), 0u);
}

}  // namespace
}  // namespace brenvik::testing
