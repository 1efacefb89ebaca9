#include "app/history/journal_reader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brenvik::history {

struct JournalReader::State {
    struct Queued {
        std::uint64_t ticket;
        Job read;
        std::function<void(const std::string&)> failed;
    };

    explicit State(std::filesystem::path file) : journal(std::move(file)) {}

    const std::filesystem::path journal;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> queue;
    std::uint64_t next_ticket = 1;
    bool busy = false;
    bool finished = false;  // run() has returned, its connection closed
    std::atomic<bool> gone{false};
    std::atomic<std::uint64_t> running{0};
    std::atomic<std::uint64_t> cancelled_below{0};
    // Held while a result is delivered; the reader's destructor takes it, so
    // that nothing is delivered once it has returned.
    std::mutex delivery;

    bool cancelled(std::uint64_t ticket) const { return gone || ticket < cancelled_below; }

    void run() {
        {
            std::unique_ptr<HistoryQuery> query;
            serve_until_gone(query);
        }
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }

    void serve_until_gone(std::unique_ptr<HistoryQuery>& query) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return gone || !queue.empty(); });
            if (gone) {
                return;
            }
            Queued job = std::move(queue.front());
            queue.pop_front();
            busy = true;
            running = job.ticket;
            lock.unlock();
            serve(job, query);
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    void serve(Queued& job, std::unique_ptr<HistoryQuery>& query) {
        std::function<void()> deliver;
        std::string error;
        try {
            if (!query) {
                query = std::make_unique<HistoryQuery>(journal);
                query->set_interrupt([this] { return cancelled(running); });
            }
            deliver = job.read(*query);
        } catch (const std::exception& e) {
            error = e.what();
            if (!cancelled(job.ticket)) {
                query.reset();  // opened again for the next read
            }
        }
        std::lock_guard hand_over(delivery);
        if (cancelled(job.ticket)) {
            return;
        }
        try {
            if (deliver) {
                deliver();
            } else if (job.failed) {
                job.failed(error);
            }
        } catch (...) {
            // The receiver's own failure ends only this delivery.
        }
    }
};

JournalReader::JournalReader(std::filesystem::path journal) : state_(std::make_shared<State>(std::move(journal))) {
    thread_ = std::thread([state = state_] { state->run(); });
}

JournalReader::~JournalReader() {
    {
        std::lock_guard hand_over(state_->delivery);
        std::lock_guard lock(state_->mutex);
        state_->gone = true;
        state_->queue.clear();
    }
    state_->changed.notify_all();
    // The thread normally ends at once (a read in progress is interrupted)
    // and is joined: one left running while the process ends would close its
    // connection, and run its captured callbacks' destructors, during the
    // process's own teardown. Only a read stuck in the system for longer is
    // left to finish on its own.
    std::unique_lock lock(state_->mutex);
    if (state_->changed.wait_for(lock, JOIN_LIMIT, [this] { return state_->finished; })) {
        lock.unlock();
        thread_.join();
    } else {
        lock.unlock();
        thread_.detach();
    }
}

const std::filesystem::path& JournalReader::journal() const {
    return state_->journal;
}

std::uint64_t JournalReader::post_job(Job read, std::function<void(const std::string&)> failed) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(state_->mutex);
        ticket = state_->next_ticket++;
        state_->queue.push_back({ticket, std::move(read), std::move(failed)});
    }
    state_->changed.notify_all();
    return ticket;
}

void JournalReader::cancel_before(std::uint64_t ticket) {
    std::lock_guard lock(state_->mutex);
    if (ticket > state_->cancelled_below) {
        state_->cancelled_below = ticket;
    }
    std::erase_if(state_->queue, [ticket](const State::Queued& job) { return job.ticket < ticket; });
}

bool JournalReader::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [this] { return state_->queue.empty() && !state_->busy; });
}

}  // namespace brenvik::history
