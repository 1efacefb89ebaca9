// The road's records in the journal: one row per file with its values, one
// per recipient with its state, and a road that behaves the same when the
// journal fails.
#include "app/gateway/gateway_client.h"
#include "tests/history/history_fixture.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <future>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using history::SendState;
using testing::read_file;
using testing::write_file;

// Puts notification files through the road with a gateway whose answer each test chooses, then
// compares the journal's rows with the requests that arrived and the lines that were logged. The
// service is started inside each test and not in a common setup, because two tests first need a
// run without a journal to compare with. Rows come back in the order they were recorded, and the
// tests index them by that.
class RoadJournalTest : public testing::HistoryTest {};

// The second number is too short to use, so each run of this file gives two rows but only one
// request.
const std::string INVOICE =
    "<ENVELOPE><MOBILE>9876543210, 12</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>Ravi &amp; Sons</PARTY>"
    "<TRN_NO>INV-7</TRN_NO><AMOUNT>1,250.00</AMOUNT></ENVELOPE>";

TEST_F(RoadJournalTest, each_recipient_gets_its_state_by_the_gateway_answer) {
    struct Case {
        const char* name;
        int status;
        std::string answer;
        SendState state;
        std::optional<std::string> message_id;
    };
    // The status alone decides between sent and failed: a 201 whose body is plain "OK" still
    // counts as sent, only without an id. An id may come as a string or as an object, whose
    // _serialized member is then taken.
    const Case cases[] = {
        {"accepted with an id", 201, R"({"id":"true_919876543210@c.us_ABC"})", SendState::sent,
         "true_919876543210@c.us_ABC"},
        {"accepted with an id object", 200, R"({"id":{"fromMe":true,"_serialized":"ser-1"}})", SendState::sent,
         "ser-1"},
        {"accepted without an id", 201, "OK", SendState::sent, std::nullopt},
        {"refused", 500, R"({"error":"session gone"})", SendState::failed, std::nullopt},
    };
    start_service();
    int n = 0;
    for (const auto& c : cases) {
        gateway.status = c.status;
        gateway.answer = c.answer;
        // The counter gives each case a file of its own, n0.xml to n3.xml.
        run("n" + std::to_string(n++) + ".xml", INVOICE);
    }
    const auto all = rows();
    ASSERT_EQ(all.size(), 2 * std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        // Two rows per case, in the order of the numbers in the file: the refused case, k = 3, has
        // rows 6 and 7.
        const auto& good = all[2 * k];
        EXPECT_EQ(good.number, "9876543210");
        EXPECT_EQ(good.kind, "text");
        EXPECT_EQ(good.state, cases[k].state);
        EXPECT_EQ(good.http_status, cases[k].status);
        EXPECT_EQ(good.message_id, cases[k].message_id);
        if (cases[k].state == SendState::failed) {
            // The reason is the text the "✅" line shows after the dash.
            EXPECT_TRUE(log->contains("\u274C Sent text to 9876543210: 500 \u2013 " + good.reason)) << good.reason;
            EXPECT_EQ(good.reason.rfind("Error sending text: ", 0), 0u);
        } else {
            EXPECT_EQ(good.reason, "");
        }
        const auto& unusable = all[2 * k + 1];
        EXPECT_EQ(unusable.number, "12");
        EXPECT_EQ(unusable.state, SendState::skipped);
        // No request went out for this number, so the 400 is the program's own and not the
        // gateway's answer.
        EXPECT_EQ(unusable.http_status, 400);
        EXPECT_EQ(unusable.reason, "Invalid phone number format.");
        EXPECT_EQ(unusable.file_id, good.file_id) << "one file row for both recipients";
    }
    EXPECT_EQ(gateway.requests().size(), std::size(cases)) << "the unusable number sent no request";
}

TEST_F(RoadJournalTest, the_file_row_holds_its_values_size_hash_and_whether_the_document_was_found) {
    start_service();
    // The document has to exist before the road runs, since document_found and the kind of message
    // depend on it.
    write_file(files / "INV-7.pdf", "%PDF-1");
    const std::string with_doc =
        "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>Ravi</PARTY>"
        "<TRN_NO>INV-7</TRN_NO><AMOUNT>99</AMOUNT><PATH>" +
        (files / "INV-7.pdf").string() + "</PATH></r>";
    const auto doc_path = run("doc.xml", with_doc);
    // The document named here does not exist, so the file goes out as plain text.
    const auto text_path =
        run("text.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH>/nowhere/x.pdf</PATH></r>");

    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, doc_path);
    EXPECT_EQ(all[0].voucher, "invoice");
    EXPECT_EQ(all[0].party, "Ravi");
    EXPECT_EQ(all[0].trn_no, "INV-7");
    EXPECT_EQ(all[0].amount, "99");
    EXPECT_TRUE(all[0].document_found);
    EXPECT_EQ(all[0].kind, "media");
    EXPECT_EQ(all[0].origin, "watched");

    EXPECT_EQ(all[1].path, text_path);
    // A missing VOUCHER stays empty in the row, whereas a missing PARTY is stored as the default
    // used in its place.
    EXPECT_EQ(all[1].voucher, std::nullopt) << "no VOUCHER element";
    EXPECT_EQ(all[1].party, "Sir/Madam") << "the road's default";
    EXPECT_FALSE(all[1].document_found);
    EXPECT_EQ(all[1].kind, "text");

    const QByteArray content = QByteArray::fromStdString(with_doc);
    const std::string hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();
    auto journal = history::Journal::open(journal_path()).journal;
    EXPECT_TRUE(journal->knows_file(doc_path, hash));
    // Path and content must both match: this path is in the journal, but the hash belongs to the
    // other file.
    EXPECT_FALSE(journal->knows_file(text_path, hash));
}

TEST_F(RoadJournalTest, a_six_megabyte_party_is_sent_whole_and_stored_cut) {
    start_service();
    const std::string party(6 * 1024 * 1024, 'R');
    run("big.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>" + party +
                       "</PARTY><TRN_NO>INV-1</TRN_NO></r>");
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_NE(gateway.requests()[0].body.find(party), std::string::npos) << "the message itself is not cut";
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    // The marker comes on top of the PARTY_CHARS characters kept and gives the full length, here 6
    // * 1024 * 1024 = 6291456.
    EXPECT_EQ(all[0].party,
              std::string(history::PARTY_CHARS, 'R') + "\u2026 (cut, " + std::to_string(party.size()) + " characters)");
    EXPECT_EQ(all[0].state, SendState::sent);
}

TEST_F(RoadJournalTest, a_file_the_road_abandons_has_one_row_with_the_reason) {
    start_service();
    const auto skipped = run("skip.xml", "<r><PARTY>p</PARTY></r>");
    // Cut off in the middle of an element, so it can't be parsed. That counts as failed, while a
    // readable file without a MOBILE is skipped.
    const auto broken = run("broken.xml", "<r><MOBILE>98765");
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, skipped);
    EXPECT_EQ(all[0].number, std::nullopt);
    EXPECT_EQ(all[0].state, SendState::skipped);
    EXPECT_EQ(all[0].reason, "Missing MOBILE.");
    EXPECT_EQ(all[1].path, broken);
    EXPECT_EQ(all[1].state, SendState::failed);
    EXPECT_EQ(all[1].reason.rfind("Something went wrong with sending message: ", 0), 0u) << all[1].reason;
}

TEST_F(RoadJournalTest, sending_is_on_disk_before_the_request_and_a_time_out_after_it_went_out_ends_unknown) {
    start_service();
    // The timeouts are set outside the fixture and would carry over into later tests, so they are
    // kept here and put back below.
    const auto previous = gateway_timeouts();
    auto timeouts = previous;
    timeouts.send = std::chrono::milliseconds(300);
    set_gateway_timeouts(timeouts);
    gateway.hold();
    const std::string path = (files / "slow.xml").string();
    write_file(path, "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT></r>");
    // on_created returns only when the send is over, so it runs on another thread while this one
    // looks at the journal in the middle of the request.
    auto road = std::async(std::launch::async, [&] {
        XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
    });
    ASSERT_TRUE(gateway.wait_for_requests(1));

    // Read by another connection while the request is at the gateway.
    auto during = rows();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].state, SendState::sending);
    EXPECT_EQ(service->in_flight_attempt(), during[0].attempt_id);

    // The order matters: releasing the gateway before the road has finished could let its answer
    // arrive, and the attempt would end as sent.
    road.get();  // the client gives up waiting
    gateway.release();
    set_gateway_timeouts(previous);
    const auto after = rows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].state, SendState::unknown) << "the gateway may have sent it: never recorded as failed";
    // The gateway gave no answer within the limit, so this status is set on the client's side.
    EXPECT_EQ(after[0].http_status, 500);
    EXPECT_EQ(after[0].reason.rfind("Error sending text: ", 0), 0u) << after[0].reason;
    EXPECT_TRUE(log->contains("\u274C Sent text to 9876543210: 500 \u2013 " + after[0].reason));
    EXPECT_EQ(service->in_flight_attempt(), std::nullopt);
}

// The lines and requests of one road run, for comparing two runs.
struct RoadTrace {
    std::vector<std::string> lines;
    std::vector<std::string> bodies;
};

TEST_F(RoadJournalTest, the_road_is_unchanged_when_the_journal_fails_and_the_failure_is_logged_once) {
    const std::string xml = INVOICE;
    auto trace = [&](const std::string& name) {
        // The gateway keeps the requests of all runs, so only those after this count belong to
        // this one.
        const auto before = gateway.requests().size();
        // A fresh capture leaves out the lines of earlier runs.
        log = std::make_unique<testing::LogCapture>();
        const auto path = run(name, xml);
        RoadTrace t;
        for (auto line : handler_lines()) {
            const auto at = line.find(path);
            if (at != std::string::npos) {
                // Each run has its own file name, so the path is replaced to make the lines
                // comparable.
                line.replace(at, path.size(), "PATH");
            }
            t.lines.push_back(line);
        }
        const auto requests = gateway.requests();
        for (auto k = before; k < requests.size(); ++k) {
            t.bodies.push_back(requests[k].body);
        }
        return t;
    };
    // Has to run before the service starts, as it is the measure for both later runs.
    const RoadTrace without_journal = trace("plain.xml");

    start_service();
    // The journal breaks under the running program.
    history::Journal::open(journal_path()).journal->execute("DROP TABLE attempts; DROP TABLE files;");
    const RoadTrace first = trace("first.xml");
    const RoadTrace second = trace("second.xml");

    const std::string warning_prefix = "The history journal failed: ";
    std::vector<std::string> first_lines;
    int warnings = 0;
    for (const auto& line : first.lines) {
        if (line.rfind(warning_prefix, 0) == 0) {
            ++warnings;
        } else {
            first_lines.push_back(line);
        }
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(first_lines, without_journal.lines);
    // Compared without taking warnings out, so a second warning would fail here.
    EXPECT_EQ(second.lines, without_journal.lines) << "logged once, not at every file";
    EXPECT_EQ(first.bodies, without_journal.bodies);
    EXPECT_EQ(second.bodies, without_journal.bodies);
}

TEST_F(RoadJournalTest, the_road_with_a_working_journal_logs_exactly_what_it_logs_without_one) {
    auto lines_of = [&](const std::string& name) {
        log = std::make_unique<testing::LogCapture>();
        const auto path = run(name, INVOICE);
        auto out = handler_lines();
        for (auto& line : out) {
            const auto at = line.find(path);
            if (at != std::string::npos) {
                line.replace(at, path.size(), "PATH");
            }
        }
        return out;
    };
    const auto without = lines_of("a.xml");
    start_service();
    EXPECT_EQ(lines_of("b.xml"), without);
    // Both rows are the two recipients of b.xml; a.xml ran before the service started and left
    // none.
    EXPECT_EQ(rows().size(), 2u);
}

}  // namespace
}  // namespace brenvik
