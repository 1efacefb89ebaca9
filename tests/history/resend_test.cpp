// Resending from the journal against the gateway simulator: one new request
// with the road's body, recorded as its own attempt; a file that is gone is
// reported and nothing is sent.
#include "tests/e2e/sim_process.h"
#include "tests/dispatch/slow_writer.h"
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using history::SendState;
using testing::SimJson;
using testing::write_file;

// Makes the simulated gateway refuse a chosen request, which leaves a failed row in the journal,
// then hands that row back to the service and checks the outcome from several sides: the requests
// the simulator received, the messages it accepted, the journal's rows and the log. The simulator
// has to run before the service starts, because the configured address comes from it. Results are
// read after the service has gone idle or has been stopped.
class ResendTest : public testing::HistoryTest {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        sim =
            std::make_unique<testing::SimProcess>(files / "sim", std::vector<std::string>{"--session", "sess=WORKING"});
        Config config;
        config.set({"whatsapp", "base_url"}, sim->base_url());
        config.set({"whatsapp", "api_key"}, testing::SIM_API_KEY);
        start_service();
    }

    // Keeps the two send endpoints out of all the traffic the simulator saw, so other calls can't
    // upset the counts. Refused sends are included here, while the simulator's messages() holds
    // accepted ones: after one 503 and two deliveries this gives 3 and messages() gives 2.
    std::vector<SimJson> send_requests() {
        std::vector<SimJson> out;
        for (const auto& r : sim->requests()) {
            const std::string target = r["target"];
            if (target == "/sendText" || target == "/sendFile") {
                out.push_back(r);
            }
        }
        return out;
    }

    std::unique_ptr<testing::SimProcess> sim;
};

TEST_F(ResendTest, a_failed_row_is_sent_once_more_with_the_roads_body_and_recorded_as_its_own_attempt) {
    // The fault is used up by the first recipient, so the same file leaves one failed row and one
    // sent row.
    sim->add_fault({{"endpoint", "sendText"}, {"status", 503}, {"times", 1}});
    const auto path = run("inv.xml",
                          "<r><MOBILE>9876543210,9876543211</MOBILE><VOUCHER>invoice</VOUCHER>"
                          "<PARTY>Ravi</PARTY></r>");
    auto before = rows();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0].state, SendState::failed);
    ASSERT_EQ(before[1].state, SendState::sent);
    ASSERT_EQ(send_requests().size(), 2u);

    service->resend({before[0]});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(20)));

    ASSERT_EQ(send_requests().size(), 3u) << "one new request, to the failed recipient only";
    const auto messages = sim->messages();
    ASSERT_EQ(messages.size(), 2u);
    // Index 0 is the first run's delivery to 9876543211, so the resend is index 1. The ten-digit
    // number goes out with 91 in front and @c.us behind.
    EXPECT_EQ(messages[1]["body"].dump(),
              testing::text_body("919876543210@c.us", testing::invoice_text("Ravi", "Acme Traders")).dump())
        << "the body the road sends";

    const auto after = rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].state, SendState::failed) << "the first attempt stays as it was";
    EXPECT_EQ(after[2].state, SendState::sent);
    EXPECT_EQ(after[2].number, "9876543210");
    EXPECT_EQ(after[2].resend_of, after[0].attempt_id);
    EXPECT_EQ(after[2].origin, "resend");
    EXPECT_NE(after[2].file_id, after[0].file_id) << "the new attempt has a file row of its own";
    EXPECT_TRUE(log->contains("Resending from History: " + path + " to 9876543210"));
    // The failed row is still there, but a later attempt that succeeded takes it out of this
    // count.
    EXPECT_EQ(history::HistoryQuery(journal_path()).failed_since(0), 0) << "delivered by the resend";
}

TEST_F(ResendTest, a_resend_takes_the_files_current_content) {
    sim->add_fault({{"endpoint", "sendText"}, {"status", 500}, {"times", 1}});
    const auto path = run("n.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>old words</TEXT></r>");
    // Overwritten after the failed send, so the text sent shows whether the resend read the file
    // again.
    write_file(path, "<r><MOBILE>9876543210</MOBILE><TEXT>new words</TEXT></r>");
    service->resend({rows()[0]});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(20)));
    ASSERT_EQ(send_requests().size(), 2u);
    const auto messages = sim->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["body"]["text"], "new words");
}

TEST_F(ResendTest, a_file_that_is_gone_is_reported_and_nothing_is_sent) {
    sim->add_fault({{"endpoint", "sendText"}, {"status", 500}, {"times", 1}});
    const auto path = run("gone.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT></r>");
    fs::remove(path);
    service->resend({rows()[0]});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(20)));
    // This one request is the refused first send, and the one row below is its record: a missing
    // file adds no attempt.
    EXPECT_EQ(send_requests().size(), 1u);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(log->contains("Resend: the notification file is gone: " + path));
    const auto texts = questions->texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "The notification file is gone, so nothing was sent:\n" + path);
}

// Quitting stops the History service: a resend waiting for a notification
// file that its exporter is still writing ends then, instead of holding the
// quit for the whole wait (a minute).
TEST_F(ResendTest, stopping_the_service_ends_a_resend_that_waits_for_a_file_still_being_written) {
    sim->add_fault({{"endpoint", "sendText"}, {"status", 503}, {"times", 1}});
    const auto path = run("slow.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>first</TEXT></r>");
    const auto failed = rows();
    ASSERT_EQ(failed.size(), 1u);

    // The exporter writes the file anew and is still at it: unusable XML that
    // keeps changing, so the road waits for it to be completely written.
    write_file(path, "<r><MOBILE>9876543210</MOBILE><TEXT>sec");
    testing::ObserverReset reset;
    auto observer = testing::WrittenOnAsItsRunBegins::install(path, "o");
    std::atomic<bool> writing{true};
    std::thread exporter([&] {
        while (writing) {
            testing::append_to_file(path, "n");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    service->resend({failed[0]});
    // The result is kept and asserted only after the join: a failing ASSERT returns at once, and
    // destroying a thread that is still joinable ends the whole test program.
    const bool waiting = log->wait_for_prefix("Waiting for " + path, 20000);
    // Stopped while the exporter is still appending, so the file can't have ended the wait by
    // becoming quiet.
    service->stop();
    writing = false;
    exporter.join();

    ASSERT_TRUE(waiting);
    EXPECT_TRUE(log->contains_prefix("Stopped waiting for " + path)) << "ended by the stop, not by the limit";
    EXPECT_EQ(send_requests().size(), 1u) << "nothing more was sent";
}

}  // namespace
}  // namespace brenvik
