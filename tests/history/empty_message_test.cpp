// A file whose message would be empty is never sent: History shows it
// failed, with the reason the log gives.
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

class EmptyMessageTest : public testing::HistoryTest {};

TEST_F(EmptyMessageTest, a_file_without_text_for_its_message_fails_with_its_reason_in_history) {
    start_service();
    const std::string path =
        run("blank.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>receipt</VOUCHER><TEXT> </TEXT></r>");
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(gateway.requests().empty());
    const std::string why =
        "The message is empty: the voucher type 'receipt' has no template that gives text and the file has no TEXT.";
    EXPECT_TRUE(log->contains("Not sending " + path + ": " + why));
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(all[0].state, history::SendState::failed);
    EXPECT_EQ(all[0].reason, why);
}

}  // namespace
}  // namespace brenvik
