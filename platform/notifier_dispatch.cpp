/*
 * Runs the dispatch thread of a notifier and brings it to an end. start() opens the watches on the
 * caller's thread, then launches a thread that reports the outcome of begin() through a promise
 * before it enters run(). Stopping sets `stopping`, wakes the loop and then waits on the delivery
 * mutex, while join() waits for the separate `finished` flag. The thread holds its own reference
 * to the shared state, so it can outlive the notifier.
 */
#include "platform/notifier_dispatch.h"

#include <future>
#include <stdexcept>

namespace brenvik::platform {

void NotifierDispatch::deliver_all(std::deque<Delivery>& pending) {
    while (!pending.empty()) {
        if (!deliver(pending.front())) {
            return;
        }
        // Removed only after its callback has returned, so an entry refused because of a stop is
        // still in `pending`.
        pending.pop_front();
    }
}

bool NotifierDispatch::deliver(const Delivery& d) {
    std::lock_guard lock(delivery_mutex);
    // Tested under the mutex: once stop() has set the flag and obtained the lock, no further
    // callback can begin.
    if (stopping) {
        return false;
    }
    try {
        if (d.kind == Delivery::Kind::Overflow) {
            if (overflow_callback) {
                overflow_callback(d.path);
            }
        } else {
            d.handler->on_created(loop->event_for(d));
        }
    } catch (...) {
    }
    return true;
}

void NotifierDispatch::mark_started() {
    thread_id = std::this_thread::get_id();
}

void NotifierDispatch::mark_finished() {
    // Cleared before `finished` is set, so a caller released by join() already sees the notifier
    // as not alive.
    alive = false;
    {
        std::lock_guard lock(finished_mutex);
        finished = true;
    }
    finished_cv.notify_all();
}

bool NotifierDispatch::wait_for_delivery_to_end(std::chrono::milliseconds limit) {
    // The thread already holds delivery_mutex during a callback, and locking it a second time
    // would be undefined behaviour.
    if (std::this_thread::get_id() == thread_id) {
        return true;  // a callback stopping its own notifier: nothing to wait for
    }
    // None starts after `stopping`. A callback stuck in a system call must
    // not hold its caller for ever.
    std::unique_lock lock(delivery_mutex, limit);
    return lock.owns_lock();
}

bool NotifierDispatch::join(std::thread& thread, std::chrono::milliseconds limit) {
    if (!thread.joinable()) {
        return true;
    }
    // A thread cannot join itself, so a callback asking for this gets false at once.
    if (std::this_thread::get_id() == thread_id) {
        return false;
    }
    {
        std::unique_lock lock(finished_mutex);
        // The predicate covers a thread that ended before the wait began, as well as spurious
        // wake-ups. After a timeout the thread stays joinable and join() can be called again.
        if (!finished_cv.wait_for(lock, limit, [this] { return finished; })) {
            return false;
        }
    }
    thread.join();
    return true;
}

void NotifierDispatch::let_go(std::thread& thread) {
    if (std::this_thread::get_id() == thread_id) {
        thread.detach();
        return;
    }
    bool ended = false;
    {
        std::lock_guard lock(finished_mutex);
        ended = finished;
    }
    if (ended) {
        thread.join();
    } else {
        thread.detach();
    }
}

namespace {

class Notifier final : public FsNotifier {
public:
    explicit Notifier(std::shared_ptr<NotifierLoop> loop)
        : dispatch_(std::make_shared<NotifierDispatch>(std::move(loop))) {}

    // Never blocks: a callback in progress is left to finish on its own, and
    // the thread is detached so it cannot hold up the process's exit.
    ~Notifier() override {
        if (!thread_.joinable()) {
            return;
        }
        // The flag must be set before the wake-up; otherwise the loop could wake, see no stop and
        // go back to waiting.
        dispatch_->stopping = true;
        dispatch_->loop->wake();
        dispatch_->let_go(thread_);
    }

    void schedule(std::shared_ptr<FsEventHandler> handler, const std::filesystem::path& folder) override {
        if (started_) {
            throw std::logic_error("folders must be scheduled before the notifier starts");
        }
        scheduled_.push_back({folder, std::move(handler)});
    }

    void set_overflow_callback(std::function<void(const std::filesystem::path&)> callback) override {
        if (started_) {
            throw std::logic_error("the overflow callback must be set before the notifier starts");
        }
        dispatch_->overflow_callback = std::move(callback);
    }

    void start() override {
        if (started_) {
            throw std::logic_error("a notifier starts only once");
        }
        // If this throws, `started_` is still false and no thread exists, so start() may be called
        // again.
        dispatch_->loop->open_watches(scheduled_);
        // start() waits for the dispatch thread's first step, which may
        // still find a folder that cannot be watched.
        std::promise<std::optional<std::system_error>> begun;
        auto begin_result = begun.get_future();
        started_ = true;
        dispatch_->alive = true;
        thread_ = std::thread([dispatch = dispatch_, begun = std::move(begun)]() mutable {
            dispatch->mark_started();
            auto failure = dispatch->loop->begin();
            // Taken before `failure` is moved into the promise.
            const bool ok = !failure;
            // Set before run(); otherwise start() would stay blocked for as long as the loop runs.
            begun.set_value(std::move(failure));
            if (ok) {
                dispatch->loop->run(*dispatch);
            }
            dispatch->mark_finished();
        });
        if (auto failure = begin_result.get()) {
            // Only mark_finished() is left for the thread to do, so this wait is short. `started_`
            // stays true, and another start() is refused.
            thread_.join();
            throw *failure;
        }
    }

    bool stop(std::chrono::milliseconds limit) override {
        if (!started_) {
            return true;
        }
        dispatch_->stopping = true;
        dispatch_->loop->wake();
        // True means that no callback is running; the thread itself may still be on its way out,
        // which is what join() waits for.
        return dispatch_->wait_for_delivery_to_end(limit);
    }

    bool is_alive() const override { return dispatch_->alive; }

    bool join(std::chrono::milliseconds limit) override { return dispatch_->join(thread_, limit); }

private:
    std::shared_ptr<NotifierDispatch> dispatch_;
    std::vector<ScheduledFolder> scheduled_;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<FsNotifier> make_fs_notifier(std::shared_ptr<NotifierLoop> loop) {
    return std::make_unique<Notifier>(std::move(loop));
}

}  // namespace brenvik::platform
