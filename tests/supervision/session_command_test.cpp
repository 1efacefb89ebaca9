/*
 * Checks that a SessionCommand runs its call away from the receiver's thread, hands the outcome
 * back on that thread, and reports nothing once abandoned. Both tests hold the call at a Gate,
 * which lets them look at the command while its call is surely unfinished. They then open the gate
 * and process Qt events until the expected state shows. The report comes through those events, so
 * the application object must exist first and the test thread must keep processing.
 */
#include "app/supervision/session_command.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

// QCoreApplication refers to argc and argv for as long as it lives, so they are static too. A
// process may hold one such object, and the function-local static gives both tests the same one.
QCoreApplication& core_app() {
    static int argc = 1;
    static char name[] = "session_command_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the receiver's events until `done` or five seconds pass.
template <typename Pred>
bool process_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A call that waits until the test lets it go.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate lets a wait() that comes after open() pass at once, so neither order loses
        // the wake-up. The ten seconds free the call's thread when a failing test never opens the
        // gate.
        open_cv_.wait_for(lock, 10s, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        open_cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_cv_;
    bool open_ = false;
};

struct OutcomeCase {
    const char* name;
    bool throws;
    std::optional<std::string> expected;
};

class SessionCommandOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SessionCommandOutcome, runs_elsewhere_and_reports_on_the_receivers_thread) {
    core_app();
    QObject receiver;
    const auto own_thread = std::this_thread::get_id();
    // The lambdas write these by reference, so they are declared before the command and outlive
    // it.
    std::thread::id call_thread, done_thread;
    Gate gate;
    bool reported = false;
    SessionCommand::Outcome outcome;
    SessionCommand command(
        &receiver,
        [&] {
            call_thread = std::this_thread::get_id();
            gate.wait();
            if (GetParam().throws) {
                throw std::runtime_error("the gateway went away");
            }
        },
        [&](const SessionCommand::Outcome& o) {
            done_thread = std::this_thread::get_id();
            outcome = o;
            reported = true;
        });
    // The constructor returned with the call still waiting.
    EXPECT_FALSE(command.finished());
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
    gate.open();
    ASSERT_TRUE(process_until([&] { return reported; }));
    EXPECT_TRUE(command.finished());
    EXPECT_NE(call_thread, own_thread);
    EXPECT_EQ(done_thread, own_thread);
    EXPECT_EQ(outcome, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SessionCommandOutcome,
                         ::testing::Values(OutcomeCase{"went_through", false, std::nullopt},
                                           OutcomeCase{"failed", true, std::string("the gateway went away")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionCommand, abandoned_while_waiting_returns_at_once_and_reports_nothing) {
    core_app();
    QObject receiver;
    Gate gate;
    std::atomic<bool> reported{false};
    SessionCommand command(
        &receiver, [&] { gate.wait(); }, [&](const SessionCommand::Outcome&) { reported = true; });
    // The gate is still shut, so abandon() has to come back while the call is waiting.
    command.abandon(20ms);
    gate.open();
    ASSERT_TRUE(process_until([&] { return command.finished(); }));
    // Anything the call posted on finishing is delivered by now.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace brenvik::testing
