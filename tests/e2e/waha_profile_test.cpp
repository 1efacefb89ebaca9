// End-to-end runs against the simulator's real-gateway profile (`--profile
// waha`): the answers where the open-source gateway differs from the demo's
// simulator, as the real binary takes them.
#include "brenvik_process.h"
#include "sim_process.h"

#include "app/history/history_query.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

// One worker pass plus its 10 s sleep, with room for a slow machine.
constexpr auto NEXT_PASS = 25s;
constexpr char KEY_REFUSED[] = "The gateway refused the API key. Please check the API Key in Settings.";

// Values go in unescaped, so callers must pass text without XML markup characters. An empty path
// leaves PATH out, which is how the tests ask for a text-only send.
std::string notification_xml(const std::string& mobile, const std::string& text, const std::string& path = "") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ENVELOPE>\n  <MOBILE>" + mobile +
                      "</MOBILE>\n  <VOUCHER>Sales</VOUCHER>\n  <PARTY>Asha</PARTY>\n  <TEXT>" + text + "</TEXT>\n";
    if (!path.empty()) {
        xml += "  <PATH>" + path + "</PATH>\n";
    }
    return xml + "</ENVELOPE>\n";
}

// The view hashes the string's bytes in place with an explicit length, so NUL bytes count too.
// toHex() gives lower-case digits, which the simulator's sha256 must match exactly.
std::string sha256_hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Shared fixture: a test starts the simulator first, because Brenvik's configuration needs its
// base URL, then Brenvik, then drops notification files where it needs a send. The outcome is read
// from Brenvik's log, its history database and the simulator's own records.
class WahaE2E : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "---- brenvik log ----\n" << run_.log_text() << "---- end of log ----\n";
        }
    }

    // The fixed options go in front, so a test's own follow them: {"--engine", "WEBJS"} gives
    // --profile waha --qr-wait-ms 300 --engine WEBJS.
    void start_sim(std::vector<std::string> args) {
        args.insert(args.begin(), {"--profile", "waha", "--qr-wait-ms", "300"});
        sim_ = std::make_unique<SimProcess>(dir_ / "sim", args);
    }

    // Brenvik against the simulator with `session`, and whatsapp.document_field
    // set when `document_field` is not empty.
    void start_brenvik(const std::string& session, const std::string& document_field = "",
                       const std::string& key = SIM_API_KEY) {
        run_.configure(sim_->base_url(), key, session);
        if (!document_field.empty()) {
            // configure() has to come before this edit, which reads the file back and changes one
            // field, and start() after it, so the program starts with the changed file.
            auto config = SimJson::parse(read_file(run_.config_path()));
            config["whatsapp"]["document_field"] = document_field;
            write_file(run_.config_path(), config.dump(4));
        }
        run_.start();
    }

    // Waiting for the watcher's line means files dropped afterwards meet a running watcher. The
    // ASSERT ends only this helper, so a test goes on after a failed wait.
    void start_working(const std::string& document_field = "", std::vector<std::string> sim_args = {}) {
        sim_args.insert(sim_args.end(), {"--session", "default=WORKING"});
        start_sim(sim_args);
        start_brenvik("default", document_field);
        ASSERT_TRUE(run_.wait_for("File watcher started in background thread."));
    }

    std::filesystem::path write_document(const std::string& name, const std::string& bytes) {
        const auto docs = dir_ / "docs";
        std::filesystem::create_directories(docs);
        write_file(docs / name, bytes);
        return docs / name;
    }

    void drop(const std::string& name, const std::string& content) { write_file(run_.watch_dir() / name, content); }

    std::vector<history::HistoryRow> history_rows() {
        history::HistoryQuery query(run_.data_folder() / "Brenvik" / "history.sqlite3");
        return query.page({}, std::nullopt, 20);
    }

    // Compares the whole target, so a path with a query string or a longer tail is not counted.
    // Each match adds true, that is 1.
    std::size_t requests_to(const std::string& target) {
        std::size_t n = 0;
        for (const auto& r : sim_->requests()) {
            n += r["target"] == target;
        }
        return n;
    }

    // The order matters: run_ is initialised from dir_, and destruction runs backwards, so
    // Brenvik's run goes first, then the simulator, and the directory they both use goes last.
    TempDir dir_;
    std::unique_ptr<SimProcess> sim_;
    BrenvikRun run_{dir_.path()};
};

class WahaEngines : public WahaE2E, public ::testing::WithParamInterface<const char*> {};

// The data form reaches the gateway as a document, and each engine's answer
// gives History the message's id.
TEST_P(WahaEngines, data_form_and_text_are_sent_and_history_keeps_each_message_id) {
    start_working("data", {"--engine", GetParam()});
    const std::string pdf = "%PDF-1.4\n" + std::string(70000, 'p') + "\n%%EOF\n";
    const auto document = write_document("INV-1.pdf", pdf);
    drop("doc.xml", notification_xml("9876543210", "with document", document.string()));
    // Waiting here before the second drop fixes the order: the document is messages[0] and the
    // text is messages[1].
    ASSERT_TRUE(run_.wait_for("\u2705 Sent media to 9876543210: 201"));
    drop("text.xml", notification_xml("9876543211", "text only"));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543211: 201"));

    const SimJson messages = sim_->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["attachment"]["form"], "data");
    EXPECT_EQ(messages[0]["attachment"]["sha256"], sha256_hex(pdf));
    EXPECT_FALSE(messages[0]["body"]["file"].contains("url"));
    // The log line does not prove that the row is stored yet, so the rows are polled for.
    ASSERT_TRUE(eventually([&] { return history_rows().size() == 2; }, 5s));
    const auto rows = history_rows();
    // Newest first.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].state, history::SendState::sent);
        ASSERT_TRUE(rows[i].message_id.has_value());
        // The simulator lists the oldest first, so the indexes cross: rows[0] pairs with
        // messages[1] and rows[1] with messages[0].
        EXPECT_EQ(*rows[i].message_id, messages[1 - i]["id"].get<std::string>());
    }
    if (std::string(GetParam()) == "WEBJS") {
        // rows[0] is the text send; its ten-digit number 9876543211 appears in the id with 91 in
        // front.
        EXPECT_TRUE(rows[0].message_id->starts_with("true_919876543211@c.us_")) << *rows[0].message_id;
    } else {
        EXPECT_TRUE(rows[0].message_id->starts_with("3EB0")) << *rows[0].message_id;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, WahaEngines, ::testing::Values("WEBJS", "NOWEB"),
                         [](const auto& info) { return std::string(info.param); });

struct RefusedSend {
    const char* name;
    std::vector<std::string> sim_args;
    const char* document_field;
    // Set the session to this state once the watcher runs ("" leaves it).
    const char* state_then;
    const char* kind;  // "media" or "text"
    int status;
    const char* reason;  // the gateway's reason, after " – "
};

class WahaRefusedSends : public WahaE2E, public ::testing::WithParamInterface<RefusedSend> {};

// Each refusal's reason is in the result line and History's Reason, and the
// send is made once: nothing sends it again by itself.
TEST_P(WahaRefusedSends, reason_is_in_the_log_and_history_and_the_send_is_made_once) {
    const RefusedSend& c = GetParam();
    start_working(c.document_field, c.sim_args);
    // Set after start_working(), which starts the session as WORKING, so the state changes between
    // start-up and the send.
    if (*c.state_then != '\0') {
        sim_->set_state("default", c.state_then);
    }
    const bool media = std::string(c.kind) == "media";
    // 9 + 9000 + 7 = 9016 bytes, so the document alone is past the 8192-byte limit of one case. A
    // text case writes it too but leaves its path out of the notification.
    const auto document = write_document("INV-2.pdf", "%PDF-1.4\n" + std::string(9000, 'q') + "\n%%EOF\n");
    drop("refused.xml", notification_xml("9876543210", "refused", media ? document.string() : ""));
    // A text send refused with 422 gives "Sent text to 9876543210: 422 – Error sending text: "
    // after the cross mark. The detail is left out, so the reason is checked separately at the
    // line's end.
    const std::string head = std::string("\u274C Sent ") + c.kind + " to 9876543210: " + std::to_string(c.status) +
                             " \u2013 Error sending " + (media ? "media" : "text") + ": ";
    ASSERT_TRUE(run_.wait_for(head));
    std::string line;
    // The last match is kept; with none, line stays empty and the check below fails.
    for (const auto& m : run_.messages()) {
        if (m.starts_with(head)) {
            line = m;
        }
    }
    EXPECT_TRUE(line.ends_with(std::string(" \u2013 ") + c.reason)) << line;
    ASSERT_TRUE(eventually([&] { return !history_rows().empty(); }, 5s));
    const auto rows = history_rows();
    EXPECT_EQ(rows[0].state, history::SendState::failed);
    EXPECT_EQ(rows[0].http_status, c.status);
    EXPECT_TRUE(rows[0].reason.ends_with(std::string(" \u2013 ") + c.reason)) << rows[0].reason;
    // Gives a second send time to arrive, since the count below would otherwise be taken too early
    // to see one.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(requests_to(media ? "/sendFile" : "/sendText"), 1u);
    EXPECT_EQ(run_.count_prefix("json.exception"), 0u);
}

// The first case's reason quotes the start of the document's data, so it depends on the bytes the
// test writes.
const RefusedSend kRefusedSends[] = {
    {"data_url_in_file_url",
     {},
     "",
     "",
     "media",
     500,
     "Error: ENOENT: no such file or directory, open "
     "'data:application/pdf;base64,JVBERi0xLjQKcXFxcXFxcXFxcXFxcXFxcXFx...'"},
    {"document_past_the_body_limit",
     {"--body-limit", "8192"},
     "data",
     "",
     "media",
     500,
     "the gateway refused the request as too large (limit 8192 bytes)"},
    {"session_not_working",
     {},
     "",
     "STOPPED",
     "text",
     422,
     "Session status is not as expected. Try again later or restart the session"},
};

INSTANTIATE_TEST_SUITE_P(Answers, WahaRefusedSends, ::testing::ValuesIn(kRefusedSends),
                         [](const auto& info) { return std::string(info.param.name); });

// The status line the real binary logs for each cause the real gateway's
// answers give.
struct StatusCause {
    const char* name;
    std::vector<std::string> sim_args;
    const char* session;
    const char* key;        // empty: the simulator's
    const char* base_tail;  // what the base URL has after the simulator's address
    const char* line;       // the status line's start
};

// In the base URL case the address's final "/" plus the tail "api" gives "/api", one slash short
// of the simulator's base path "/api/".
const StatusCause kStatusCauses[] = {
    {"unknown_session", {}, "demo", "", "",
     "Status: The gateway does not know the session name (Session not found). Please check the Session in Settings."},
    {"refused_key", {"--session", "default=WORKING"}, "default", "not-the-key", "",
     "Status: The gateway refused the API key. Please check the API Key in Settings."},
    {"base_url_without_its_slash", {"--session", "default=WORKING", "--base-path", "/api/"}, "default", "", "api",
     "Status: The gateway answered 404 (not found) below the base URL "},
    {"working", {"--session", "default=WORKING"}, "default", "", "",
     "Status: You are connected to WhatsApp and the file watcher is active. Watching 1 folder."},
};

class WahaStatusCauses : public WahaE2E, public ::testing::WithParamInterface<StatusCause> {};

TEST_P(WahaStatusCauses, each_cause_has_its_status_line) {
    const StatusCause& c = GetParam();
    start_sim(c.sim_args);
    // Configured directly because start_brenvik() has no place for the tail. An empty key stands
    // for SIM_API_KEY, which the simulator uses as no case passes --api-key.
    run_.configure(sim_->base_url() + c.base_tail, *c.key ? c.key : SIM_API_KEY, c.session);
    run_.start();
    ASSERT_TRUE(run_.wait_for(c.line));
    EXPECT_EQ(run_.count_prefix("Status: "), 1u) << "one line for the one state";
    if (std::string(c.name) == "base_url_without_its_slash") {
        EXPECT_TRUE(run_.wait_for("Status: The gateway answered 404 (not found) below the base URL " +
                                  sim_->base_url() + "api. The base URL must end in \"/api/\""));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, WahaStatusCauses, ::testing::ValuesIn(kStatusCauses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WahaE2E, a_session_other_than_default_logs_the_gateways_reasons) {
    start_sim({});
    start_brenvik("demo");
    ASSERT_TRUE(run_.wait_for("Error starting session: 422 "));
    // -1 means not seen. The < 0 tests keep the first index of each line, so repeats from later
    // passes do not disturb the order check.
    long status_line = -1, start_line = -1;
    const auto messages = run_.messages();
    for (long i = 0; i < long(messages.size()); ++i) {
        if (messages[i].starts_with("Error retrieving session status: 404 ") && status_line < 0) {
            status_line = i;
            EXPECT_TRUE(messages[i].ends_with("sessions/demo \u2013 Session not found")) << messages[i];
        }
        if (messages[i].starts_with("Error starting session: 422 ") && start_line < 0) {
            start_line = i;
            EXPECT_TRUE(messages[i].ends_with(
                "sessions/start \u2013 WAHA Core support only 'default' session. If you want to run more then one "
                "WhatsApp account - please get WAHA PLUS version."))
                << messages[i];
        }
    }
    EXPECT_GE(status_line, 0);
    // The status query's refusal must come before the start's. The check above is needed as well:
    // with status_line at -1 this one could still pass.
    EXPECT_GT(start_line, status_line);
}

TEST_F(WahaE2E, a_refused_key_is_logged_once_and_no_start_is_asked_for) {
    start_sim({"--session", "default=STOPPED"});
    start_brenvik("default", "", "not-the-key");
    ASSERT_TRUE(run_.wait_for(KEY_REFUSED));
    // The next pass finds it refused again and logs nothing of it.
    ASSERT_TRUE(eventually([&] { return requests_to("/sessions/default") >= 2; }, NEXT_PASS));
    // Two requests show that a second pass reached the gateway; the pause lets that pass finish
    // logging before the counts, which would say 1 after a single pass anyway.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(run_.count_prefix(KEY_REFUSED), 1u);
    EXPECT_EQ(run_.count_prefix("Error retrieving session status: 401 "), 1u);
    EXPECT_EQ(requests_to("/sessions/start"), 0u);
    for (const auto& m : run_.messages()) {
        if (m.starts_with("Error retrieving session status: 401 ")) {
            EXPECT_TRUE(m.ends_with(" \u2013 Unauthorized")) << m;
        }
    }
}

TEST_F(WahaE2E, a_failed_session_is_logged_out_and_the_empty_answer_is_no_error) {
    start_sim({"--session", "default=FAILED"});
    start_brenvik("default");
    ASSERT_TRUE(run_.wait_for("Logout attempt response: "));
    EXPECT_EQ(run_.count_prefix(R"(Logout attempt response: {"answer":""})"), 1u);
    EXPECT_EQ(run_.count_prefix("Error during logout: "), 0u);
    // "ABSENT" would also come back from a failed query, but get_sim() then records a failure of
    // its own.
    EXPECT_EQ(sim_->session_status("default"), "ABSENT");
}

}  // namespace
}  // namespace brenvik::testing
