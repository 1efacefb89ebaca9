// The raise door's contract on both systems: a second start's request reaches
// the running instance once, and only for its own data folder.
#include "platform/raise_channel.h"
#include "tests/platform/raise_channel_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

TEST(RaiseChannel, a_request_reaches_the_listener_of_its_data_folder_once) {
    TempDir data;
    RaiseCounter raised;
    auto listening = platform::listen_for_raise(data.path(), raised.callback());
    ASSERT_TRUE(listening.listener) << listening.failure;

    const auto request = platform::request_raise(data.path());
    EXPECT_TRUE(request.delivered) << request.failure;
    EXPECT_TRUE(raised.wait_for(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(raised.count(), 1);

    // Again: the door stays open for the next start.
    EXPECT_TRUE(platform::request_raise(data.path()).delivered);
    EXPECT_TRUE(raised.wait_for(2));
}

TEST(RaiseChannel, another_data_folder_or_no_listener_is_not_reached) {
    TempDir data;
    TempDir other;
    EXPECT_NE(platform::raise_channel_name(data.path()), platform::raise_channel_name(other.path()));
    EXPECT_EQ(platform::raise_channel_name(data.path()), platform::raise_channel_name(data.path()));

    const auto nobody = platform::request_raise(data.path(), 200ms);
    EXPECT_FALSE(nobody.delivered);
    EXPECT_FALSE(nobody.failure.empty());

    RaiseCounter raised;
    auto listening = platform::listen_for_raise(data.path(), raised.callback());
    ASSERT_TRUE(listening.listener) << listening.failure;
    EXPECT_FALSE(platform::request_raise(other.path(), 200ms).delivered);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(raised.count(), 0);

    // Closed again, the door takes no request, and its end does not hang.
    listening.listener.reset();
    EXPECT_FALSE(platform::request_raise(data.path(), 200ms).delivered);
    EXPECT_EQ(raised.count(), 0);
}

TEST(RaiseChannel, anything_but_the_whole_request_is_ignored_and_a_silent_client_does_not_block_the_door) {
    TempDir data;
    RaiseCounter raised;
    auto listening = platform::listen_for_raise(data.path(), raised.callback());
    ASSERT_TRUE(listening.listener) << listening.failure;
    for (const std::string& bytes : {std::string("hello\n"), std::string("raise"), std::string("raise\nraise\n"),
                                     std::string("raise\n\0", 7), std::string(4096, 'x')}) {
        send_raw(data.path(), bytes);
    }
    // One client that connects and says nothing: the door reads with a limit
    // (1 s a client), so the request after it is taken; the wait is generous
    // for a loaded machine.
    auto silent = hold_silent_client(data.path());
    const auto request = platform::request_raise(data.path(), 10000ms);
    EXPECT_TRUE(request.delivered) << request.failure;
    EXPECT_TRUE(raised.wait_for(1, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(raised.count(), 1);
}

TEST(RaiseChannel, stable_hash_is_fnv1a) {
    EXPECT_EQ(platform::stable_hash_hex(""), "cbf29ce484222325");
    EXPECT_EQ(platform::stable_hash_hex("a"), "af63dc4c8601ec8c");
}

}  // namespace
}  // namespace brenvik::testing
