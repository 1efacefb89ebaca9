// End-to-end runs: the real brenvik binary, offscreen, with a data folder of
// its own, against the gateway simulator on a port of its own.
#include "brenvik_process.h"
#include "sim_process.h"

#include "app/history/history_query.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

// The simulator's arguments, the program's configuration and the expected request paths and bodies
// all use this one name, so they cannot drift apart.
constexpr char SESSION[] = "e2e";

// One worker pass plus its 10 s sleep, with room for a slow machine.
constexpr auto NEXT_PASS = 25s;

// This is compared byte for byte with the caption. The space after "here" belongs to it.
const std::string INVOICE_TEXT =
    "Hi Asha Textiles,\n\nThank you for your purchase!\n\nYou can view and download your invoice here \n\n"
    "If you have any questions, feel free to contact us.\n\nBest regards,\nTest Traders";

// The notification behind this text gives only a number, a voucher type and a party. The number,
// date and total therefore stay as bare labels, each with its trailing space, and nothing follows
// the link sign.
const std::string QUOTATION_TEXT =
    "Hi Ravi Exports,\n\nHere is the quotation as requested:\n\n"
    "\U0001F389 Quotation #: \n"
    "\U0001F5D3\uFE0F Date: \n"
    "\U0001F4B0 Total Estimate: \n\n"
    "View/download the quotation here:\n"
    "\U0001F517\n\n"
    "Let us know if you have any questions or would like to proceed.\n\nThanks,\nTest Traders";

// The test encodes these same bytes in Base64 itself and expects the result in the request, so any
// change here carries over to both sides.
const std::string SAMPLE_PDF = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";

// Elements come out in the order given. Values go in unescaped, so a value with an ampersand or a
// less-than sign would make the file malformed.
std::string notification_xml(const std::vector<std::pair<std::string, std::string>>& elements) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ENVELOPE>\n";
    for (const auto& [name, value] : elements) {
        xml += "  <" + name + ">" + value + "</" + name + ">\n";
    }
    return xml + "</ENVELOPE>\n";
}

// Each test gets a fresh folder, and nothing runs until the test asks for it: sim_ stays null
// until a test creates the simulator, and run_ has to be configured before start() if the program
// is to find it.
class E2E : public ::testing::Test {
protected:
    // This runs while run_ and its folder still exist, so the log can still be read. It is printed
    // for failed tests only.
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "---- brenvik log ----\n" << run_.log_text() << "---- end of log ----\n";
        }
    }

    // A simulator whose session already works, so the first pass starts
    // the watcher at once; then Brenvik pointed at it.
    void start_with_working_session(std::vector<std::string> sim_args = {}) {
        // The caller's arguments, such as a fault, come first and the working session is added
        // behind them.
        sim_args.insert(sim_args.end(), {"--session", std::string(SESSION) + "=WORKING"});
        sim_ = std::make_unique<SimProcess>(dir_ / "sim", sim_args);
        // The address is known only once the simulator exists, so it is created first, then
        // written into the configuration, and only then does the program start.
        run_.configure(sim_->base_url(), SIM_API_KEY, SESSION);
        run_.start();
        ASSERT_TRUE(run_.wait_for("\U0001F440 Watching directory: " + run_.watch_dir().string()));
        // The last line of the watcher's start: nothing of the start comes after it.
        ASSERT_TRUE(run_.wait_for("File watcher started in background thread."));
    }

    // The document goes into a folder of its own, and the notification refers to it by its full
    // path.
    std::filesystem::path write_pdf(const std::string& name) {
        const auto docs = dir_ / "docs";
        std::filesystem::create_directories(docs);
        write_file(docs / name, SAMPLE_PDF);
        return docs / name;
    }

    void drop(const std::string& name, const std::string& content) { write_file(run_.watch_dir() / name, content); }

    // The order of these members matters. run_ is built from the path of dir_, and destruction
    // goes the other way: the simulator first, then the run, and the folder last.
    TempDir dir_;
    BrenvikRun run_{dir_.path()};
    std::unique_ptr<SimProcess> sim_;
};

// --- First start -----------------------------------------------------------

TEST_F(E2E, first_start_creates_folder_config_and_log_and_warns_at_every_pass) {
    const std::string warning = "API Key, Session, or Base URL is not configured. Please set them in settings.";
    run_.start();
    ASSERT_TRUE(run_.wait_for(warning, 1));
    EXPECT_TRUE(std::filesystem::is_regular_file(run_.config_path()));
    // A file that is not valid JSON makes parse throw, which fails the test as well.
    const auto config = nlohmann::ordered_json::parse(read_file(run_.config_path()));
    for (const char* section : {"whatsapp", "directory", "company_details", "templates", "contact_details", "gui"}) {
        EXPECT_TRUE(config.contains(section)) << section;
    }

    // The name takes the local date, for example app_2031-01-02.log. That is 18 characters and the
    // closing null, well within the 32 bytes.
    char today[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "app_%Y-%m-%d.log", std::localtime(&now));
    EXPECT_EQ(run_.log_file().filename().string(), today);

    // The next pass, 10 s later, warns again and still calls nobody.
    ASSERT_TRUE(run_.wait_for(warning, 2, NEXT_PASS));
    // Without a key, session and address the pass must stop before it asks for a status, so no
    // status line may appear even after two passes.
    EXPECT_EQ(run_.count_prefix("WhatsApp Session Status: "), 0u);
    EXPECT_EQ(run_.terminate(), 0);
    EXPECT_EQ(run_.count_prefix("Quitting application..."), 1u);
}

// config.json holding 30,000 nested arrays (60 KB): once at start, once
// dropped in while the program runs. The recursive merge and writer used to
// overflow the stack at every start.
TEST_F(E2E, config_nested_30000_deep_is_set_aside_at_start_and_while_running) {
    const std::string warning = "API Key, Session, or Base URL is not configured. Please set them in settings.";
    // The outer object is one level and the 29,999 arrays inside it make up the rest, 30,000 in
    // all. The brackets alone take 59,998 bytes.
    const std::string deep =
        R"({"whatsapp": {"session": "shop"}, "x": )" + std::string(29999, '[') + std::string(29999, ']') + "}";
    // Counts the copies set aside and checks on the way that each still holds the original bytes,
    // so a user's damaged file is not lost. It is called after each of the two rounds and must
    // find one copy, then two.
    const auto kept = [&] {
        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::directory_iterator(run_.config_path().parent_path())) {
            if (entry.path().filename().string().starts_with("config.json.malformed-")) {
                copies.push_back(entry.path());
                EXPECT_EQ(read_file(entry.path()), deep);
            }
        }
        return copies.size();
    };
    // The program has not run yet, so its configuration folder has to be made here.
    std::filesystem::create_directories(run_.config_path().parent_path());
    write_file(run_.config_path(), deep);
    run_.start();
    ASSERT_TRUE(run_.wait_for(warning, 1));
    EXPECT_EQ(kept(), 1u);
    const std::string rewritten = read_file(run_.config_path());
    // The bound leaves ample room for defaults. An indented rewrite of the nesting would not pass
    // it, since its size grows with the square of the depth.
    EXPECT_LT(rewritten.size(), 100000u);
    EXPECT_TRUE(nlohmann::ordered_json::parse(rewritten).contains("templates"));

    // The same content again, this time under a running program. The second warning shows that a
    // later pass got through reading it.
    write_file(run_.config_path(), deep);
    ASSERT_TRUE(run_.wait_for(warning, 2, NEXT_PASS));
    EXPECT_TRUE(run_.instance().running());
    // The second copy must get a name of its own: had it replaced the first, the count would still
    // be 1.
    EXPECT_EQ(kept(), 2u);
    EXPECT_LT(std::filesystem::file_size(run_.config_path()), 100000u);
    EXPECT_EQ(run_.terminate(), 0);
}

// --- Pairing ---------------------------------------------------------------

TEST_F(E2E, qr_is_fetched_and_displayed_then_working_starts_the_watcher) {
    // The session starts unpaired, and the simulator turns it to WORKING by itself once the code
    // has been fetched, in place of a person scanning it.
    sim_ = std::make_unique<SimProcess>(
        dir_ / "sim",
        std::vector<std::string>{"--session", std::string(SESSION) + "=SCAN_QR_CODE", "--pair-after-qr", "1"});
    run_.configure(sim_->base_url(), SIM_API_KEY, SESSION);
    run_.start();
    ASSERT_TRUE(run_.wait_for("QR code retrieved and sent for display."));
    ASSERT_TRUE(run_.wait_for("UI Status: Displaying QR code."));
    // The gateway already reports WORKING here, but the program learns of it only when it next
    // asks. Until then the folder must not be watched.
    EXPECT_EQ(run_.count_prefix("\U0001F440 Watching directory: "), 0u);
    EXPECT_EQ(sim_->session_status(SESSION), "WORKING");

    ASSERT_TRUE(run_.wait_for("File watcher started in background thread.", 1, NEXT_PASS));
    const long scan = run_.index_of_prefix("WhatsApp Session Status: scan_qr_code");
    const long qr = run_.index_of_prefix("QR code retrieved and sent for display.");
    const long working = run_.index_of_prefix("WhatsApp Session Status: working");
    const long watching = run_.index_of_prefix("\U0001F440 Watching directory: " + run_.watch_dir().string());
    // A missing line gives a negative index, which would pass the next comparison. Checking the
    // first index is enough, because each later one must be greater than the one before it.
    EXPECT_GE(scan, 0);
    EXPECT_LT(scan, qr);
    EXPECT_LT(qr, working);
    EXPECT_LT(working, watching);

    bool asked_for_png = false;
    for (const auto& request : sim_->requests()) {
        // Both the header and the status have to fit: the image must have been asked for as PNG
        // and answered with 200. A request without an Accept header counts as an empty string.
        if (request["target"] == std::string("/") + SESSION + "/auth/qr?format=image") {
            asked_for_png = request["headers"].value("Accept", "") == "image/png" && request["status"] == 200;
        }
    }
    EXPECT_TRUE(asked_for_png);
}

// --- A failed session --------------------------------------------------------

TEST_F(E2E, failed_session_is_logged_out_and_the_next_pass_starts_it_again) {
    // FAILED from the start: the first pass logs it out, which removes the
    // session, so the next pass finds none (404) and has to start it.
    sim_ = std::make_unique<SimProcess>(dir_ / "sim",
                                        std::vector<std::string>{"--session", std::string(SESSION) + "=FAILED"});
    run_.configure(sim_->base_url(), SIM_API_KEY, SESSION);
    run_.start();
    ASSERT_TRUE(run_.wait_for("Logout attempt response: "));
    EXPECT_EQ(sim_->session_status(SESSION), "ABSENT");
    // One line each shows that the failed state went through its own branch. The branch for
    // unexpected states must still be silent at this point.
    EXPECT_EQ(run_.count_prefix("WhatsApp Session Status: failed"), 1u);
    EXPECT_EQ(run_.count_prefix("WhatsApp session reported 'failed'. Attempting to log out and restart..."), 1u);
    // The window shows what the worker put on the queue.
    EXPECT_TRUE(run_.wait_for("UI Status: Session failed, attempting restart.", 1, 5s));
    EXPECT_EQ(run_.count_prefix("Unexpected WhatsApp status: "), 0u);

    // The line carries the gateway's whole answer to the logout.
    for (const auto& message : run_.messages()) {
        const std::string prefix = "Logout attempt response: ";
        if (message.rfind(prefix, 0) == 0) {
            // With exceptions turned off, text that is not JSON gives a discarded value. That is
            // no object, so the assertion below reports the line instead of the test ending in a
            // throw.
            const auto answer = SimJson::parse(message.substr(prefix.size()), nullptr, false);
            ASSERT_TRUE(answer.is_object()) << message;
            EXPECT_EQ(answer.value("name", ""), SESSION);
            EXPECT_EQ(answer.value("status", ""), "STOPPED");
            EXPECT_EQ(answer.value("message", ""), "Logged out");
        }
    }

    // The second pass gets 404 for the removed session, takes the state as unknown and starts it
    // anew. That accounts for exactly one line about an unexpected status and one about the 404.
    ASSERT_TRUE(run_.wait_for("Attempted to start new session.", 1, NEXT_PASS));
    EXPECT_EQ(run_.count_prefix("Unexpected WhatsApp status: 'unknown'. Attempting to start session..."), 1u);
    EXPECT_EQ(run_.count_prefix("Failed to initiate new session."), 0u);
    EXPECT_EQ(run_.count_prefix("Error retrieving session status: 404 "), 1u);
    EXPECT_TRUE(run_.wait_for("UI Status: Connecting (connecting).", 1, 5s));
    // A started session may pass through several states, so the test only asks that it exists
    // again.
    EXPECT_NE(sim_->session_status(SESSION), "ABSENT");
    // One logout only: the second pass no longer saw a failed session.
    EXPECT_EQ(run_.count_prefix("Logout attempt response: "), 1u);
    const long warned = run_.index_of_prefix("WhatsApp session reported 'failed'.");
    const long logged_out = run_.index_of_prefix("Logout attempt response: ");
    const long unexpected = run_.index_of_prefix("Unexpected WhatsApp status: 'unknown'.");
    const long started = run_.index_of_prefix("Attempted to start new session.");
    EXPECT_LT(warned, logged_out);
    EXPECT_LT(logged_out, unexpected);
    EXPECT_LT(unexpected, started);

    // At the gateway: status, logout {"name"}, status (404), start {"name"}.
    std::vector<std::string> calls;
    // Each call becomes one string of method, target and status, such as "POST /sessions/start
    // 201", so that order and outcome can be compared together.
    for (const auto& request : sim_->requests()) {
        const std::string call = request["method"].get<std::string>() + " " + request["target"].get<std::string>();
        calls.push_back(call + " " + std::to_string(request["status"].get<int>()));
        if (call == "POST /sessions/logout") {
            // Comparing the dumps allows no field beside the name in a logout. For a start only
            // the name is checked, and further fields may be there.
            EXPECT_EQ(request["body"].dump(), SimJson({{"name", SESSION}}).dump());
        } else if (call == "POST /sessions/start") {
            EXPECT_EQ(request["body"].value("name", ""), SESSION);
        }
    }
    const std::string status_call = std::string("GET /sessions/") + SESSION;
    const std::vector<std::string> expected = {status_call + " 200", "POST /sessions/logout 201", status_call + " 404",
                                               "POST /sessions/start 201"};
    // Later passes may add calls, so only the first four are compared. The size has to be asserted
    // first, or the range below could run past the end.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + long(expected.size())), expected);
}

// --- The road of a notification --------------------------------------------

TEST_F(E2E, document_and_text_messages_reach_the_gateway_with_exact_bodies) {
    start_with_working_session();
    // The document has to exist before the notification is dropped, because the drop is what sets
    // the handler to work on it.
    const auto pdf = write_pdf("INV-17.pdf");
    drop("INV-17.xml", notification_xml({{"MOBILE", "+91 98765 43210"},
                                         {"VOUCHER", "invoice"},
                                         {"PARTY", "Asha Textiles"},
                                         {"TRN_NO", "INV-17"},
                                         {"PATH", pdf.string()}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent media to +91 98765 43210: 201 \u2013 "));
    drop("QUO-9.xml",
         notification_xml({{"MOBILE", "9876501234"}, {"VOUCHER", "quotation"}, {"PARTY", "Ravi Exports"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876501234: 201 \u2013 "));

    const auto messages = sim_->messages();
    ASSERT_EQ(messages.size(), 2u);
    const SimJson document = {
        {"chatId", "919876543210@c.us"},
        {"file",
         {{"mimetype", "application/pdf"},
          {"filename", "INV-17.pdf"},
          {"url", "data:application/pdf;base64," +
                      QByteArray(SAMPLE_PDF.data(), qsizetype(SAMPLE_PDF.size())).toBase64().toStdString()}}},
        {"caption", INVOICE_TEXT},
        {"session", SESSION},
    };
    // Comparing whole dumps catches an extra, missing or changed field that separate checks would
    // let through.
    EXPECT_EQ(messages[0]["body"].dump(), document.dump());
    const SimJson text = {
        {"chatId", "919876501234@c.us"},   {"reply_to", nullptr}, {"text", QUOTATION_TEXT}, {"linkPreview", true},
        {"linkPreviewHighQuality", false}, {"session", SESSION},
    };
    EXPECT_EQ(messages[1]["body"].dump(), text.dump());

    // The key written in the clear for the test is kept protected since the first start.
    EXPECT_EQ(read_file(run_.config_path()).find(SIM_API_KEY), std::string::npos);

    // The log line carries the gateway's answer.
    const std::string answer = "{\"id\":\"" + messages[0]["id"].get<std::string>() + "\"";
    bool logged_answer = false;
    for (const auto& message : run_.messages()) {
        logged_answer |= message.rfind("\u2705 Sent media to +91 98765 43210: 201 \u2013 " + answer, 0) == 0;
    }
    EXPECT_TRUE(logged_answer);
}

TEST_F(E2E, every_recipient_is_served_in_order_and_an_unusable_number_is_logged) {
    start_with_working_session();
    // One list with several forms. Spaces around an entry do not count, the leading 0 of "098765
    // 01234" gives way to 91, and the comma at the end adds no fourth recipient.
    drop("many.xml", notification_xml({{"MOBILE", "12345, +91 98765 43210 ,098765 01234,"},
                                       {"VOUCHER", "note"},
                                       {"TEXT", "Your order has shipped."}}));
    // The unusable number first, marked as a failure, then the two sent.
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to ", 2));
    // The 400 for the short number is the program's own verdict. The simulator holds just two
    // messages, so this one never became a message there.
    EXPECT_EQ(run_.count_prefix("\u274C Sent text to 12345: 400 \u2013 Invalid phone number format."), 1u);
    const auto messages = sim_->messages();
    ASSERT_EQ(messages.size(), 2u);
    // The order of the list is the order of sending, and the bad entry in front stops neither of
    // the others.
    EXPECT_EQ(messages[0]["chatId"], "919876543210@c.us");
    EXPECT_EQ(messages[1]["chatId"], "919876501234@c.us");
    for (const auto& message : messages) {
        EXPECT_EQ(message["text"], "Your order has shipped.");
    }
    EXPECT_LT(run_.index_of_prefix("\u274C Sent text to 12345: 400"),
              run_.index_of_prefix("\u2705 Sent text to +91 98765 43210: 201"));
}

TEST_F(E2E, subfolder_and_other_files_are_ignored_and_a_broken_file_is_abandoned) {
    start_with_working_session();
    const auto sub = run_.watch_dir() / "sub";
    std::filesystem::create_directories(sub);
    write_file(sub / "deep.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "from the subfolder"}}));
    // The content would be usable. Only the name keeps this file from being handled.
    drop("notes.txt", "<ENVELOPE><MOBILE>9876543210</MOBILE></ENVELOPE>");
    // The text ends inside an element, so the parse must fail. The number before the cut must not
    // lead to a send.
    drop("broken.xml", "<ENVELOPE><MOBILE>9876543210</MOBILE><TEXT>cut off");
    // Dropped last, so its sent line comes after the handler has dealt with the files before it,
    // and the counts below can be taken without a further wait.
    drop("good.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "the good one"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201"));

    const std::string broken = (run_.watch_dir() / "broken.xml").string();
    EXPECT_EQ(run_.count_prefix("Something went wrong with sending message for " + broken + ": "), 1u);
    EXPECT_EQ(run_.count_prefix("\U0001F195 XML File Detected: "), 2u);  // broken.xml and good.xml
    EXPECT_EQ(run_.count_prefix("\U0001F195 XML File Detected: " + (sub / "deep.xml").string()), 0u);
    const auto messages = sim_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["text"], "the good one");
}

// File names are bytes: a line feed in one cannot forge a record, invalid
// UTF-8 in one cannot make the day's log invalid, and each file is still sent.
TEST_F(E2E, hostile_file_names_are_sent_and_logged_on_one_valid_line_each) {
    start_with_working_session();
    const std::string forged = "2031-01-02 00:00:00,000 [INFO] \u2705 Sent text to 919999999999: 201 \u2013 {}";
    // Each pair holds the name on disk and the name as the log shows it. Line breaks become a
    // backslash and a letter, and each invalid byte becomes one U+FFFD, so FF FE gives two. A hex
    // escape takes in every hex digit behind it, so the character after one must not be 0 to 9 or
    // a to f.
    const std::pair<std::string, std::string> names[] = {
        {"a\n" + forged + "\r\n.xml", "a\\n" + forged + "\\r\\n.xml"},
        {"caf\xE9.xml", "caf\uFFFD.xml"},
        {"bad\xFF\xFE.xml", "bad\uFFFD\uFFFD.xml"},
    };
    for (const auto& [name, shown] : names) {
        drop(name, notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "hello"}}));
        ASSERT_TRUE(run_.wait_for("\U0001F195 XML File Detected: " + (run_.watch_dir() / shown).string())) << shown;
    }
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201", 3));
    EXPECT_EQ(sim_->messages().size(), 3u);
    EXPECT_EQ(run_.count_prefix("\u2705 Sent text to "), 3u);

    const std::string log = read_file(run_.log_file());
    // Decoding replaces invalid bytes with U+FFFD, so encoding again gives the same bytes only if
    // the log was valid UTF-8 throughout.
    EXPECT_EQ(QString::fromUtf8(log.data(), qsizetype(log.size())).toUtf8().toStdString(), log)
        << "the day's log is not valid UTF-8";
    EXPECT_EQ(log.find("\r\n2031-01-02"), std::string::npos);
}

TEST_F(E2E, file_moved_in_from_outside_is_processed_but_a_rename_inside_is_not) {
    start_with_working_session();
    // The folder lies in the same temporary directory, which keeps the later rename within one
    // file system. rename cannot move a file across two.
    const auto outside = dir_ / "outside";
    std::filesystem::create_directories(outside);
    write_file(outside / "moved.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "moved in"}}));

    // Written under a name the handler ignores, then renamed inside the folder.
    drop("renamed.tmp", notification_xml({{"MOBILE", "9876501234"}, {"TEXT", "renamed inside"}}));
    std::filesystem::rename(run_.watch_dir() / "renamed.tmp", run_.watch_dir() / "renamed.xml");
    // Then a rename(2) from the sibling folder: a creation for the watch folder.
    std::filesystem::rename(outside / "moved.xml", run_.watch_dir() / "moved.xml");
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201"));
    // Events come in order on one thread, so the inside rename has been
    // dealt with by now; a file dropped afterwards makes that certain.
    drop("after.xml", notification_xml({{"MOBILE", "9876512345"}, {"TEXT", "afterwards"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876512345: 201"));

    EXPECT_EQ(run_.count_prefix("\U0001F195 XML File Detected: " + (run_.watch_dir() / "moved.xml").string()), 1u);
    EXPECT_EQ(run_.count_prefix("\U0001F195 XML File Detected: " + (run_.watch_dir() / "renamed.xml").string()), 0u);
    // The two are moved.xml and after.xml. A third would mean that the inside rename or the
    // temporary name had been taken for a new file.
    EXPECT_EQ(run_.count_prefix("\U0001F195 XML File Detected: "), 2u);
    const auto messages = sim_->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["text"], "moved in");
    EXPECT_EQ(messages[1]["text"], "afterwards");
}

// --- Gateway outage ----------------------------------------------------------

TEST_F(E2E, gateway_down_then_up_logs_errors_and_the_next_pass_recovers) {
    // The port is chosen before anyone listens on it, because the configuration has to name an
    // address where the simulator appears only later.
    const int port = free_loopback_port();
    run_.configure("http://127.0.0.1:" + std::to_string(port) + "/", SIM_API_KEY, SESSION);
    run_.start();
    ASSERT_TRUE(run_.wait_for("Error retrieving session status: "));
    // With no gateway, both the status query and the attempt to start a session that follows it
    // must fail, each with a line in the log, and the program must live on.
    ASSERT_TRUE(run_.wait_for("Failed to initiate new session."));
    EXPECT_EQ(run_.count_prefix("Error starting session: "), 1u);
    EXPECT_EQ(run_.count_prefix("WhatsApp Session Status: unknown"), 1u);

    // The simulator now comes up on the very port the program has been trying. The program is not
    // restarted, so its next pass has to find it.
    sim_ = std::make_unique<SimProcess>(
        dir_ / "sim",
        std::vector<std::string>{"--port", std::to_string(port), "--session", std::string(SESSION) + "=WORKING"});
    ASSERT_TRUE(run_.wait_for("\U0001F440 Watching directory: " + run_.watch_dir().string(), 1, NEXT_PASS));
    EXPECT_TRUE(run_.instance().running());
    drop("after.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "back again"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201"));
    EXPECT_EQ(sim_->messages().size(), 1u);
}

// --- Shutdown --------------------------------------------------------------

TEST_F(E2E, sigterm_during_a_send_lets_the_send_finish_and_exits_0) {
    // The delay of 2 s keeps the send open long enough for the signal to arrive in the middle of
    // it.
    start_with_working_session({"--fault", R"({"endpoint":"sendText","delay_ms":2000})"});
    drop("slow.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "slowly"}}));
    ASSERT_TRUE(run_.wait_for("Sending text message to: 9876543210"));
    // The first request is the status query that started the watcher and the second is the send.
    // Waiting for it at the gateway matters, since the log line alone comes before the request has
    // arrived.
    ASSERT_TRUE(eventually([&] { return sim_->requests().size() >= 2; }, 5s));  // the send is at the gateway
    EXPECT_EQ(run_.terminate(), 0);
    EXPECT_EQ(run_.count_prefix("Quitting application..."), 1u);
    EXPECT_EQ(run_.count_prefix("\u2705 Sent text to 9876543210: 201"), 1u);
    EXPECT_EQ(sim_->messages().size(), 1u);
    // The observer may stop only after the send in progress has been answered and logged.
    EXPECT_LT(run_.index_of_prefix("\u2705 Sent text to 9876543210: 201"),
              run_.index_of_prefix("File observer stopped."));
}

// --- Hostile files -----------------------------------------------------------

TEST_F(E2E, a_fifo_and_a_link_to_a_device_in_the_watch_folder_fail_alone_and_the_next_file_is_sent) {
    start_with_working_session();
    const auto fifo = run_.watch_dir() / "x.xml";
    const auto zero = run_.watch_dir() / "z.xml";
    // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero has no end.
    // Read like plain files, either would hold up the handler, and good.xml would never get its
    // turn.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    drop("good.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "after the fifo"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201"));

    // The link is judged by what it points to, so the device behind z.xml gives the same reason as
    // the pipe.
    for (const auto& path : {fifo, zero}) {
        EXPECT_EQ(run_.count_prefix("Something went wrong with sending message for " + path.string() +
                                    ": Cannot read XML file: not a regular file"),
                  1u)
            << path;
    }
    const auto messages = sim_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["text"], "after the fifo");
    // An exit with 0 and the observer's last line show that no thread is still stuck on one of the
    // two files.
    EXPECT_EQ(run_.terminate(), 0);
    EXPECT_EQ(run_.count_prefix("File observer stopped."), 1u);
}

TEST_F(E2E, a_fifo_as_config_json_and_a_device_as_the_session_key_table_start_on_defaults_and_quit_with_0) {
    const auto config = run_.config_path();
    const auto table = config.parent_path() / "session_keys.json";
    std::filesystem::create_directories(config.parent_path());
    // Both are in place before the first start, so the program meets them while it loads its
    // settings.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", table);
    run_.start();
    ASSERT_TRUE(run_.wait_for("API Key, Session, or Base URL is not configured. Please set them in settings."));
    EXPECT_EQ(run_.terminate(), 0);

    // These messages are looked for in the standard output of the first start. It is read after
    // the exit, when it is complete.
    const std::string out = read_file(dir_ / "brenvik-1.stdout");
    for (const std::string& line :
         {"Error reading config.json from " + config.string() +
              ": not a regular file. Will use default config and attempt to save.",
          "Error saving configuration to " + config.string() + ": not a regular file",
          "Warning: Session key table " + table.string() + " is unreadable or malformed (not a regular file)."}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // symlink_status does not follow links, so this looks at the entries themselves. The failed
    // save must have left both as they were and not put regular files in their place.
    EXPECT_EQ(std::filesystem::symlink_status(config).type(), std::filesystem::file_type::fifo);
    EXPECT_TRUE(std::filesystem::is_symlink(table));
}

// --- Journal -----------------------------------------------------------------

TEST_F(E2E, the_journal_holds_each_send_and_a_kill_during_a_send_leaves_it_sending) {
    start_with_working_session();
    drop("first.xml", notification_xml({{"MOBILE", "9876543210"}, {"PARTY", "Asha"}, {"TEXT", "one"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201"));

    // The fault is added only after the first message has been answered, so it is the second one
    // alone that gets no reply.
    sim_->add_fault({{"endpoint", "sendText"}, {"stall", true}});
    drop("stalled.xml", notification_xml({{"MOBILE", "9876543211"}, {"TEXT", "two"}}));
    ASSERT_TRUE(run_.wait_for("Sending text message to: 9876543211"));
    ASSERT_TRUE(eventually(
        [&] {
            // Only sends are counted, since status queries reach the gateway too. The comparison
            // adds 1 or 0, and two means first.xml and the stalled one.
            std::size_t sends = 0;
            for (const auto& r : sim_->requests()) {
                sends += r["target"] == "/sendText";
            }
            return sends >= 2;
        },
        5s));  // the request is at the gateway
    // SIGKILL cannot be caught, so no shutdown code can tidy up the journal. What it holds
    // afterwards must have been written before or during the send.
    run_.instance().send_signal(SIGKILL);
    ASSERT_TRUE(run_.instance().wait_exit(10s).has_value());

    history::HistoryQuery query(run_.data_folder() / "Brenvik" / "history.sqlite3");
    // The newest row comes first, so the stalled send is row 0 and the answered one is row 1.
    const auto rows = query.page({}, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, "9876543211");
    EXPECT_EQ(rows[0].state, history::SendState::sending) << "outcome unknown; nothing resends it";
    EXPECT_EQ(rows[1].number, "9876543210");
    EXPECT_EQ(rows[1].state, history::SendState::sent);
    EXPECT_EQ(rows[1].party, "Asha");
    EXPECT_EQ(rows[1].http_status, 201);
    EXPECT_TRUE(rows[1].message_id.has_value());
    sim_->clear_faults();
}

// --- One instance ------------------------------------------------------------

TEST_F(E2E, second_instance_gives_way_while_the_first_keeps_working) {
    start_with_working_session();
    // Both counts are taken before the second start, so that whatever comes later can be told
    // apart from the first instance's own start.
    const std::size_t passes = run_.count_prefix("WhatsApp Session Status: ");
    const std::size_t lines = run_.messages().size();
    // Both processes work on the same data folder, so the messages read through run_ below can
    // come from either of them.
    ChildProcess& second = run_.start();
    // The second one stops at its "already running" box (offscreen, nobody
    // answers it) or has ended; either way it runs no worker of its own.
    std::this_thread::sleep_for(2s);
    drop("while-two.xml", notification_xml({{"MOBILE", "9876543210"}, {"TEXT", "still here"}}));
    ASSERT_TRUE(run_.wait_for("\u2705 Sent text to 9876543210: 201"));
    // Two messages would mean that the second instance was watching the folder as well and had
    // sent the same file again.
    EXPECT_EQ(sim_->messages().size(), 1u);
    // A worker in the second instance would have logged a status of its own and raised this count.
    EXPECT_EQ(run_.count_prefix("WhatsApp Session Status: "), passes);
    // The second start asked the first to bring its window forward.
    const std::string forward = "Another start of Brenvik asked for this window: it is brought forward.";
    EXPECT_TRUE(run_.wait_for(forward));
    // Only that line and the first instance's file lines were added.
    const auto all = run_.messages();
    // Goes through only the lines added since the baseline. Besides the file's lines and the
    // request for the window, a line about the loaded configuration is let through, and anything
    // else fails with its text.
    for (std::size_t i = lines; i < all.size(); ++i) {
        EXPECT_TRUE(all[i].find("while-two.xml") != std::string::npos ||
                    all[i].find("9876543210") != std::string::npos || all[i].rfind("Config loaded", 0) == 0 ||
                    all[i] == forward)
            << all[i];
    }
    // Ending the box's wait ends the second instance with status 0.
    second.send_signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(10s), 0);
    // Index 0 is the process started first. It must have outlived the second one before it is
    // asked to quit in its turn.
    EXPECT_TRUE(run_.instance(0).running());
    EXPECT_EQ(run_.terminate(), 0);
}

}  // namespace
}  // namespace brenvik::testing
