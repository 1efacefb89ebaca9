// What the window shows of the gateway's refusals: a refused key in the
// status panel, and the gateway's reason in a session action's error box.
#include "tests/window/window_fixture.h"

#include "tests/support/test_server.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace brenvik::testing {
namespace {

using window::BoxKind;
using window::MainWindow;
using window::MessageBoxes;

class GatewayRefusalTest : public WindowTest {
protected:
    QString status() { return child<QLabel>("status_lbl")->text(); }
};

TEST_F(GatewayRefusalTest, refused_key_shows_the_next_step_and_stops_the_bar) {
    MainWindow& w = make_window();
    w.update_ui(SessionState::connecting());
    // Makes sure the bar runs first, so that finding it stopped below is the refusal's doing.
    ASSERT_TRUE(w.progress_running());
    // Counted after the connecting status, so only lines added by the two refusals could change
    // the number.
    const auto before = live_log().size();

    w.update_ui(SessionState::key_refused("401 Client Error: Unauthorized for url: http://x/ \u2013 Unauthorized"));
    // The panel shows the fixed text, not the detail passed with the message.
    EXPECT_EQ(status(), QString(KEY_REFUSED_TEXT));
    EXPECT_FALSE(w.progress_running());
    EXPECT_FALSE(w.qr_image().has_value());
    // The worker logs the refusal when it begins; the panel adds no line for
    // each pass that finds it again.
    w.update_ui(SessionState::key_refused("same"));
    EXPECT_EQ(live_log().size(), before);

    // A refusal is not final: the next connecting status replaces the text and starts the bar
    // again.
    w.update_ui(SessionState::connecting());
    EXPECT_EQ(status(), QString::fromUtf8("Connecting to WhatsApp\u2026"));
    EXPECT_TRUE(w.progress_running());
}

// One answer of the gateway and the box it must lead to. The text is checked only at its start and
// end, because the address between them holds the test server's own, which is not known when the
// table is written.
struct RefusalCase {
    const char* name;
    void (MainWindow::*action)();
    const char* path;
    int status;
    const char* body;
    BoxKind box;
    const char* box_title;
    // The box's text begins with this and ends with the gateway's reason.
    const char* box_start;
    const char* reason;
};

// The restart path is a pattern that takes any session name, while the logout path is fixed. The
// last row has an empty reason, which each text ends with, so there only the start is really
// checked.
const RefusalCase kRefusalCases[] = {
    {"restart_refused_session", &MainWindow::restart_session_action, R"(/api/sessions/([^/]+)/restart)", 422,
     R"({"message":"WAHA Core support only 'default' session. If you want to run more then one WhatsApp account - please get WAHA PLUS version.","statusCode":422})",
     BoxKind::Error, "Restart Error", "Failed to restart: 422 Client Error: ",
     " \u2013 WAHA Core support only 'default' session. If you want to run more then one WhatsApp account - please "
     "get WAHA PLUS version."},
    {"logout_refused_key", &MainWindow::logout_session, "/api/sessions/logout", 401,
     R"({"message":"Unauthorized","statusCode":401})", BoxKind::Error, "Logout Error",
     "Failed to logout: 401 Client Error: Unauthorized for url: ", " \u2013 Unauthorized"},
    // The real gateway's logout answer: 201 and no body.
    {"logout_empty_answer", &MainWindow::logout_session, "/api/sessions/logout", 201, "", BoxKind::Info, "Logout",
     "Logout command sent. The session should restart shortly.", ""},
};

class SessionActionRefusal : public GatewayRefusalTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SessionActionRefusal, box_shows_the_gateways_reason) {
    const RefusalCase& c = GetParam();
    TestServer server;
    server.server().Post(c.path, [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        // For an empty body no content is set at all, so the window has to cope with an answer
        // that is not JSON.
        if (*c.body != '\0') {
            res.set_content(c.body, "application/json");
        }
    });
    server.start();
    set_config({"whatsapp", "base_url"}, server.base_url() + "api/");
    set_config({"whatsapp", "api_key"}, "k");
    set_config({"whatsapp", "session"}, "office");
    MainWindow& w = make_window();
    // Answers the question that comes before the command; without a Yes nothing would be sent.
    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*c.action)();
    // The command runs on after the action returns, so events are run until it has finished, for
    // at most 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session_command_running(); }, 20000));
    const auto raised = boxes();
    // The first box is the question, the second the result.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].kind, c.box);
    EXPECT_EQ(raised[1].title, c.box_title);
    EXPECT_TRUE(raised[1].text.starts_with(c.box_start)) << raised[1].text;
    EXPECT_TRUE(raised[1].text.ends_with(c.reason)) << raised[1].text;
    for (const auto& line : live_log()) {
        // A body that cannot be parsed must not put the JSON library's own error text in the log.
        EXPECT_EQ(line.find("json.exception"), std::string::npos) << line;
    }
    if (c.box == BoxKind::Error) {
        // The same failure at ERROR in the log.
        const std::string failure = raised[1].text.substr(raised[1].text.find(": ") + 2);
        // The failure is the box's text after its first ": ", so "Failed to restart: 422 Client
        // Error: ..." leaves "422 Client Error: ...". The log puts its own words before the same
        // failure, chosen here by the action.
        const std::string line_start = c.action == &MainWindow::logout_session ? "Logout failed: " : "Restart failed: ";
        EXPECT_TRUE(live_log_has(line_start + failure)) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SessionActionRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
