// The road's journal writes, made on a thread of their own: the road hands
// each write over and goes on, so a lock another program holds on the
// journal, a full disk or a journal being opened again never holds it up.
// Writes are made in the order they came; one that cannot be made now is
// tried again (the journal may be back) and the later ones wait behind it.
// The queue is bounded: what does not fit is given up and counted.
#pragma once

#include "app/history/journal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace brenvik::history {

// What became of one try at a write.
enum class WriteOutcome {
    written,
    busy,        // another connection holds the lock: the same journal may take it later
    no_journal,  // not recording now: it waits for the journal to be opened again
    failed,      // the journal refused it (the journal has stopped recording)
};

class JournalWriter {
public:
    using Write = std::function<void(Journal&)>;
    struct Hooks {
        // Makes one write on the journal in use now.
        std::function<WriteOutcome(const Write&)> apply;
        // A write given up: the queue was full, it failed again on a journal
        // just opened, or the writer stopped before it could be made.
        std::function<void()> missed;
        // Every write handed over so far was made or given up.
        std::function<void()> drained;
    };
    // `limit`: the most writes waiting at once; `retry_every`: the pause
    // before a write that could not be made is tried again.
    JournalWriter(Hooks hooks, std::size_t limit, std::chrono::milliseconds retry_every);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Hands `write` over; its number, or none when the queue is full (the
    // write is then counted as missed here). Once the writer has stopped,
    // the write is made at once on the caller's thread (number 0) or missed.
    std::optional<std::uint64_t> submit(Write write);
    // Waits at most `limit` until write `ticket` is made or given up; false
    // at once while the writes wait for the journal.
    bool wait_done(std::uint64_t ticket, std::chrono::milliseconds limit);
    // Waits at most `limit` until nothing waits to be written, or what
    // waits waits for the journal.
    bool wait_settled(std::chrono::milliseconds limit);
    // Whether the writes go through (none waits for the journal).
    bool flowing() const;
    // The journal may take writes again (it was opened): no pause.
    void wake();
    // Makes what is queued, trying each write once more without pausing,
    // and ends the thread; what still fails is given up.
    void stop();

private:
    struct Job {
        std::uint64_t ticket = 0;
        Write write;
    };
    void run();
    void give_up(std::unique_lock<std::mutex>& lock, std::uint64_t ticket);
    bool done(std::uint64_t ticket) const;

    Hooks hooks_;
    std::size_t limit_;
    std::chrono::milliseconds retry_every_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::uint64_t next_ticket_ = 1;
    bool running_job_ = false;
    bool stalled_ = false;
    bool woken_ = false;
    bool draining_ = false;  // the queue ran empty and the drained hook runs
    bool stopping_ = false;
    int head_failures_ = 0;
    std::thread thread_;
};

}  // namespace brenvik::history
