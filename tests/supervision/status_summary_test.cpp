// The status line of each state, made by the worker from the state's real
// cause: the settings, the gateway's answers, a closed port, the folders.
#include "app/supervision/status_summary.h"
#include "tests/supervision/worker_fixture.h"
#include "tests/support/log_levels.h"

#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing::CannedAnswer;
using testing::TempDir;

// The gateway's own answers (the open-source gateway's Core, as the
// simulator's waha profile gives them).
const std::string kUnauthorized = R"({"message":"Unauthorized","statusCode":401})";
const std::string kSessionNotFound = R"({"statusCode":404,"message":"Session not found","error":"Not Found"})";

// The inner scope destroys the server before the URL is returned. The port was therefore free to
// bind a moment ago and no longer has this server behind it.
std::string closed_port_url() {
    int port = 0;
    {
        testing::TestServer gone;
        gone.start();
        port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/api/";
}

// Runs the worker for a single pass and turns what it published into a status line. The log and
// the state of that pass are kept as well, for checks the line alone cannot answer, such as the
// time of the next try.
class StatusSummaryTest : public testing::WorkerTest {
protected:
    // One pass; the line of the first state it published.
    StatusSummary summary_of_pass() {
        const auto pass = run_one_pass();
        last_log_ = pass.log;
        if (pass.states.empty()) {
            // A fatal assertion cannot be used in a function that returns a value, so the failure
            // is recorded and an empty summary goes back. The log is already stored by then, but
            // last_state_ still holds the state of an earlier pass.
            ADD_FAILURE() << "no state";
            return {};
        }
        last_state_ = pass.states.front();
        return status_summary_of(pass.states.front());
    }
    std::vector<std::string> last_log_;
    SessionState last_state_;
};

// The key and the session are entered in Settings, the base URL in config.json, so the next step
// is put together from two sentences. With only the base URL missing it is the second sentence
// alone. With the session missing too it is "Please enter it" and then the base URL sentence:
// "it", because the base URL does not count among the values to enter. The placeholder
// YOUR_API_KEY counts as no key.
TEST_F(StatusSummaryTest, missing_settings_are_named_and_nothing_is_asked) {
    struct Case {
        const char* name;
        Json api_key, session, base_url;
        std::string text;
        std::string next_step;
    };
    const std::string save = "in Settings and press \"Save & Restart Watcher\".";
    const std::string base = "The base URL is set in whatsapp \u2192 base_url in config.json and ends in \"/api/\".";
    const Case cases[] = {
        {"all three", "", "", "", "Brenvik is not set up: the API key, the session and the base URL are missing.",
         "Please enter them " + save + " " + base},
        {"key", "", "brenvik", gateway_.base_url(), "Brenvik is not set up: the API key is missing.",
         "Please enter it " + save},
        {"placeholder key", "YOUR_API_KEY", "brenvik", gateway_.base_url(),
         "Brenvik is not set up: the API key is missing.", "Please enter it " + save},
        {"session", "secret-key", "", gateway_.base_url(), "Brenvik is not set up: the session is missing.",
         "Please enter it " + save},
        {"base URL", "secret-key", "brenvik", "", "Brenvik is not set up: the base URL is missing.", base},
        {"session and base URL", "secret-key", "", "",
         "Brenvik is not set up: the session and the base URL are missing.", "Please enter it " + save + " " + base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.api_key, c.session, c.base_url);
        const StatusSummary line = summary_of_pass();
        EXPECT_EQ(line.state, StatusState::not_configured);
        EXPECT_EQ(line.kind, StatusKind::needs_attention);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.next_step, c.next_step);
        EXPECT_TRUE(has_line(last_log_, "Status: " + line.whole()));
    }
    // Counted over the whole loop. Three of the six cases give the running gateway's own address,
    // so zero requests shows that the missing setting stopped the pass, not an address that led
    // nowhere.
    EXPECT_EQ(gateway_.all_requests(), 0);
}

TEST_F(StatusSummaryTest, each_gateway_cause_has_its_own_line) {
    TempDir one;
    TempDir two;
    // Fetched once, because the same address is both configured and expected in the text.
    const std::string unreachable = closed_port_url();
    struct Case {
        const char* name;
        std::string base_url;
        CannedAnswer status;
        // The watched folders, separated by semicolons. The last case lists three paths, one of
        // them missing, and expects "Watching 2 folders.", so only existing folders are counted.
        std::string watch;
        StatusState state;
        StatusKind kind;
        std::string text;       // the line's start
        std::string next_step;  // the next step's start
    };
    // Drops the final slash, so a base URL ending in "/api/" ends in "/api". The case after it
    // takes three more characters and leaves the bare "/". In both, the gateway is set to answer
    // WORKING, so the expected 404 comes from the wrong path alone.
    const std::string base_without_slash = gateway_.base_url().substr(0, gateway_.base_url().size() - 1);
    const Case cases[] = {
        {"refused key",
         gateway_.base_url(),
         {401, kUnauthorized},
         "",
         StatusState::key_refused,
         StatusKind::needs_attention,
         "The gateway refused the API key.",
         "Please check the API Key in Settings."},
        {"unknown session",
         gateway_.base_url(),
         {404, kSessionNotFound},
         "",
         StatusState::session_unknown,
         StatusKind::needs_attention,
         "The gateway does not know the session name (Session not found).",
         "Please check the Session in Settings."},
        {"base URL without its final slash",
         base_without_slash,
         {200, R"({"status":"WORKING"})"},
         "",
         StatusState::base_url_not_found,
         StatusKind::needs_attention,
         "The gateway answered 404 (not found) below the base URL " + base_without_slash + ".",
         "The base URL must end in \"/api/\""},
        {"base URL without its \"api/\"",
         base_without_slash.substr(0, base_without_slash.size() - 3),
         {200, R"({"status":"WORKING"})"},
         "",
         StatusState::base_url_not_found,
         StatusKind::needs_attention,
         "The gateway answered 404 (not found) below the base URL ",
         "The base URL must end in \"/api/\""},
        {"closed port",
         unreachable,
         {},
         "",
         StatusState::unreachable,
         StatusKind::failed,
         "The gateway at " + unreachable + " cannot be reached (",
         "Next try at "},
        {"starting",
         gateway_.base_url(),
         {200, R"({"status":"STARTING"})"},
         "",
         StatusState::connecting,
         StatusKind::waiting,
         "Connecting to WhatsApp\u2026",
         ""},
        {"working, the folder missing",
         gateway_.base_url(),
         {200, R"({"status":"WORKING"})"},
         (one / "missing").string(),
         StatusState::no_watched_folder,
         StatusKind::needs_attention,
         "Connected to WhatsApp, but no watched folder exists.",
         "Please add an existing folder in Settings"},
        {"working, two folders",
         gateway_.base_url(),
         {200, R"({"status":"WORKING"})"},
         one.path().string() + ";" + two.path().string() + ";" + (one / "missing").string(),
         StatusState::watching,
         StatusKind::working,
         "You are connected to WhatsApp and the file watcher is active.",
         "Watching 2 folders."},
    };
    // The start the unknown session's pass asks for fails as the real
    // gateway's Core refuses it.
    gateway_.answer_start({422, R"({"message":"WAHA Core support only 'default' session.","statusCode":422})"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure("secret-key", gateway_.session(), c.base_url, c.watch);
        gateway_.answer_status(c.status);
        // Taken before the pass starts, so it is a true lower bound for a next try that the worker
        // reckons from its own later clock reading.
        const auto before = std::chrono::system_clock::now();
        const StatusSummary line = summary_of_pass();
        EXPECT_EQ(line.state, c.state) << line.whole();
        EXPECT_EQ(line.kind, c.kind);
        // rfind with position 0 tests for a prefix. The tails stay open because some vary, such as
        // the reason in brackets after "cannot be reached" and the time after "Next try at".
        EXPECT_EQ(line.text.rfind(c.text, 0), 0u) << line.text;
        EXPECT_EQ(line.next_step.rfind(c.next_step, 0), 0u) << line.next_step;
        EXPECT_TRUE(has_line(last_log_, "Status: " + line.whole())) << line.whole();
        if (c.state == StatusState::unreachable) {
            ASSERT_TRUE(last_state_.next_try.has_value());
            // The next pass follows the short sleep, an hour in this fixture.
            EXPECT_GE(*last_state_.next_try, before + testing::never);
        }
        if (c.state == StatusState::no_watched_folder) {
            // This line also begins with the connection to WhatsApp, so it must not go on to claim
            // a running watcher.
            EXPECT_EQ(line.whole().find("file watcher is active"), std::string::npos);
        }
        // A working case can leave a watcher running on its folders; it is ended here so that the
        // next case starts without one.
        stop_watch_directory();
    }
}

// The counterpart of the unknown session above, where the start was refused with 422. Here the
// start succeeds, and since summary_of_pass() takes the first state published, the pass must not
// publish the unknown session before it has the start's answer.
TEST_F(StatusSummaryTest, an_unknown_session_the_gateway_then_starts_is_connecting) {
    gateway_.answer_status({404, kSessionNotFound});
    gateway_.answer_start({201, R"({"name":"brenvik","status":"STARTING"})"});
    EXPECT_EQ(summary_of_pass().state, StatusState::connecting);
    EXPECT_EQ(gateway_.start_requests(), 1);
}

// These states are built directly, without the worker or the gateway. The comparison covers the
// whole line, so a next step added to one of them would fail here. A null QR image and a working
// state without folder details must still give the plain sentence.
TEST_F(StatusSummaryTest, the_written_texts_stay_for_their_states) {
    const std::pair<SessionState, std::string> cases[] = {
        {SessionState::connecting(), "Connecting to WhatsApp\u2026"},
        {SessionState::pairing(QImage()), "Please scan the QR code to connect to WhatsApp."},
        {SessionState::qr_missing(), "Failed to retrieve QR code. Retrying in 5 seconds..."},
        {SessionState::failed(), "WhatsApp session failed. Attempting to log out and restart\u2026"},
        {SessionState::key_refused("401"), KEY_REFUSED_TEXT},
        {SessionState::working(), "You are connected to WhatsApp and the file watcher is active."},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(status_summary_of(state).whole(), text);
    }
    EXPECT_EQ(initial_status_summary().whole(), "Initializing\u2026");
}

// Takes one running worker through three causes: a closed port, a refused key and a starting
// session. The worker sleeps only 10 ms between passes, so each state can last for several of
// them, and a line written per pass instead of per change would show up as a count above one.
TEST_F(StatusSummaryTest, a_lasting_state_is_logged_once_and_each_change_once) {
    testing::LogLevels levels;
    ASSERT_TRUE(levels.opened());
    const std::string dead = closed_port_url();
    configure("secret-key", gateway_.session(), dead);
    testing::LogCapture log;
    StatusQueue queue;
    // Takes n entries off the queue, counting each as a pass, and gives up when one does not come
    // within 20 seconds.
    auto passes = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!queue.get(std::chrono::seconds(20))) {
                return false;
            }
        }
        return true;
    };
    StatusWorker worker(queue, {10ms, 10ms});
    worker.start();
    ASSERT_TRUE(passes(4)) << "four passes with the gateway away";
    configure("secret-key", gateway_.session(), gateway_.base_url());
    gateway_.answer_status({401, kUnauthorized});
    // Waits for the log line instead of counting passes, since entries from before the change may
    // still be in the queue.
    ASSERT_TRUE(log.wait_for_prefix("Status: The gateway refused the API key.", 20000));
    passes(3);
    gateway_.answer_status_json(R"({"status":"STARTING"})");
    ASSERT_TRUE(log.wait_for_prefix("Status: Connecting to WhatsApp", 20000));
    passes(3);
    worker.stop();
    // Once the worker has been joined it can log nothing more, so the counts below are final.
    ASSERT_TRUE(worker.join(20s));

    int away = 0, refused = 0, connecting = 0;
    for (const auto& line : log.lines()) {
        // Each comparison adds 0 or 1. Only the beginning is compared, so a repeat that differs
        // just in its next-try time is counted too, and the expected 1 means that a new time alone
        // is no change of state.
        away += line.rfind("Status: The gateway at " + dead + " cannot be reached", 0) == 0;
        refused += line.rfind("Status: The gateway refused the API key.", 0) == 0;
        connecting += line.rfind("Status: Connecting to WhatsApp", 0) == 0;
    }
    EXPECT_EQ(away, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(connecting, 1);
    // The levels go with the kinds in the table of gateway causes: failed gives ERROR,
    // needs_attention WARNING and waiting INFO.
    EXPECT_EQ(levels.level_of("Status: The gateway at "), "ERROR");
    EXPECT_EQ(levels.level_of("Status: The gateway refused"), "WARNING");
    EXPECT_EQ(levels.level_of("Status: Connecting"), "INFO");
}

}  // namespace
}  // namespace brenvik
