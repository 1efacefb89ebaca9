#include "app/history/journal_writer.h"

namespace brenvik::history {

JournalWriter::JournalWriter(Hooks hooks, std::size_t limit, std::chrono::milliseconds retry_every)
    : hooks_(std::move(hooks)), limit_(limit), retry_every_(retry_every) {
    thread_ = std::thread([this] { run(); });
}

JournalWriter::~JournalWriter() {
    stop();
}

std::optional<std::uint64_t> JournalWriter::submit(Write write) {
    bool stopped = false;
    {
        std::unique_lock lock(mutex_);
        stopped = stopping_;
        if (!stopping_ && queue_.size() < limit_) {
            const std::uint64_t ticket = next_ticket_++;
            queue_.push_back({ticket, std::move(write)});
            changed_.notify_all();
            return ticket;
        }
        if (stopped) {
            // After what was queued before it (the writer's last round).
            changed_.wait(lock, [this] { return queue_.empty(); });
        }
    }
    // A run that outlasts the writer (its service is ending) writes itself,
    // once, rather than lose the record of a send.
    if (stopped && hooks_.apply(write) == WriteOutcome::written) {
        return 0;  // done already
    }
    // Full: memory stays bounded and the run notes what it could not record.
    hooks_.missed();
    return std::nullopt;
}

bool JournalWriter::done(std::uint64_t ticket) const {
    return queue_.empty() || queue_.front().ticket > ticket;
}

bool JournalWriter::wait_done(std::uint64_t ticket, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(ticket) || stalled_; }) && done(ticket);
}

bool JournalWriter::wait_settled(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return (queue_.empty() && !draining_) || stalled_; });
}

bool JournalWriter::flowing() const {
    std::lock_guard lock(mutex_);
    return !stalled_;
}

void JournalWriter::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void JournalWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void JournalWriter::give_up(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
    lock.unlock();
    hooks_.missed();  // noted before the write counts as done: a send waiting for it finds the note
    lock.lock();
    if (!queue_.empty() && queue_.front().ticket == ticket) {
        queue_.pop_front();
    }
    head_failures_ = 0;
}

void JournalWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stalled_ && !stopping_ && !woken_) {
            changed_.wait_for(lock, retry_every_, [this] { return stopping_ || woken_; });
        }
        woken_ = false;
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, and all is written
        }
        const std::uint64_t ticket = queue_.front().ticket;
        Write write = queue_.front().write;
        const bool last_chance = stopping_;
        lock.unlock();
        WriteOutcome outcome = WriteOutcome::failed;
        try {
            outcome = hooks_.apply(write);
        } catch (...) {
            // apply catches what the journal throws; anything else is a failure of this write.
        }
        lock.lock();
        if (outcome == WriteOutcome::written) {
            queue_.pop_front();
            stalled_ = false;
            head_failures_ = 0;
        } else if (last_chance) {
            give_up(lock, ticket);
        } else if (outcome == WriteOutcome::failed && ++head_failures_ >= 2) {
            // It failed again after the journal was opened anew (which
            // wrote to it): this write itself is what the journal refuses.
            give_up(lock, ticket);
        } else {
            stalled_ = true;
        }
        const bool drained = queue_.empty();
        if (drained) {
            stalled_ = false;
            draining_ = true;  // settled once the hook has seen it
            lock.unlock();
            hooks_.drained();
            lock.lock();
            draining_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace brenvik::history
