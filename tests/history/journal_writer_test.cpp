// The journal's writer on its own, with a journal that takes or refuses each
// write as the test says: order, retries, the bounded queue, giving up.
#include "app/history/journal_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brenvik::history {
namespace {

using namespace std::chrono_literals;

// Answers each try from a script (then "written"), keeping the order in
// which writes were made; the writes are markers that leave the journal be.
class ScriptedJournal {
public:
    explicit ScriptedJournal(std::vector<WriteOutcome> script = {})
        : script_(std::move(script)), journal_(Journal::open(dir_.path() / "history.sqlite3").journal) {}
    JournalWriter::Hooks hooks() {
        JournalWriter::Hooks h;
        h.apply = [this](const JournalWriter::Write& write) {
            std::lock_guard lock(mutex_);
            const WriteOutcome outcome = next_ < script_.size() ? script_[next_++] : WriteOutcome::written;
            if (outcome == WriteOutcome::written) {
                write(*journal_);
            }
            return outcome;
        };
        h.missed = [this] { ++missed; };
        h.drained = [this] { ++drained; };
        return h;
    }
    JournalWriter::Write marker(int n) {
        return [this, n](Journal&) { made.push_back(n); };  // under mutex_ (apply)
    }
    std::vector<int> made_so_far() {
        std::lock_guard lock(mutex_);
        return made;
    }
    std::atomic<int> missed{0};
    std::atomic<int> drained{0};

private:
    std::mutex mutex_;
    testing::TempDir dir_;
    std::vector<WriteOutcome> script_;
    std::unique_ptr<Journal> journal_;
    std::size_t next_ = 0;
    std::vector<int> made;
};

TEST(JournalWriter, writes_are_made_in_order_and_one_the_journal_cannot_take_now_is_tried_again_first) {
    ScriptedJournal journal({WriteOutcome::written, WriteOutcome::busy, WriteOutcome::busy, WriteOutcome::no_journal});
    JournalWriter writer(journal.hooks(), 100, 5ms);
    std::uint64_t last = 0;
    for (int i = 0; i < 6; ++i) {
        last = *writer.submit(journal.marker(i));
    }
    EXPECT_TRUE(writer.wait_settled(10s));
    for (int i = 0; i < 2000 && journal.made_so_far().size() < 6; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(writer.wait_done(last, 10s));
    EXPECT_EQ(journal.made_so_far(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "none lost, none out of order";
    EXPECT_EQ(journal.missed.load(), 0);
    EXPECT_TRUE(writer.flowing());
    EXPECT_GE(journal.drained.load(), 1);
}

TEST(JournalWriter, a_write_refused_again_after_the_journal_was_opened_anew_is_given_up_and_the_rest_go_on) {
    // Refused, then (the journal reopened) refused again: that write itself is the fault.
    ScriptedJournal journal({WriteOutcome::failed, WriteOutcome::failed});
    JournalWriter writer(journal.hooks(), 100, 5ms);
    writer.submit(journal.marker(0));
    writer.submit(journal.marker(1));
    for (int i = 0; i < 5000 && journal.made_so_far().empty(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(journal.made_so_far(), std::vector<int>{1});
    EXPECT_EQ(journal.missed.load(), 1);
}

TEST(JournalWriter, past_the_limit_a_write_is_missed_and_while_writes_wait_a_send_is_not_held) {
    // The journal takes nothing for a long while: every try says busy.
    ScriptedJournal journal(std::vector<WriteOutcome>(100000, WriteOutcome::busy));
    JournalWriter writer(journal.hooks(), 3, 1ms);
    const auto first = writer.submit(journal.marker(0));
    ASSERT_TRUE(first);
    for (int i = 0; i < 2000 && writer.flowing(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(writer.flowing());
    EXPECT_FALSE(writer.wait_done(*first, 1h)) << "a stalled writer is not waited for";
    EXPECT_TRUE(writer.submit(journal.marker(1)));
    EXPECT_TRUE(writer.submit(journal.marker(2)));
    EXPECT_FALSE(writer.submit(journal.marker(3))) << "the queue holds three";
    EXPECT_EQ(journal.missed.load(), 1);
    // Stopping tries each once more (still busy): all three are given up.
    writer.stop();
    EXPECT_EQ(journal.missed.load(), 4);
    EXPECT_TRUE(journal.made_so_far().empty());
}

TEST(JournalWriter, a_write_after_the_writer_stopped_is_made_on_the_callers_thread) {
    ScriptedJournal journal;
    JournalWriter writer(journal.hooks(), 10, 5ms);
    writer.submit(journal.marker(0));
    writer.stop();
    EXPECT_EQ(writer.submit(journal.marker(1)), std::optional<std::uint64_t>(0));
    EXPECT_EQ(journal.made_so_far(), (std::vector<int>{0, 1}));
    EXPECT_EQ(journal.missed.load(), 0);
}

}  // namespace
}  // namespace brenvik::history
