// An unbounded first-in-first-out queue, safe for any number of producers and
// consumers. Used for the status queue and the log queue. A consumer that
// waits in an event loop rather than in get() sets a waker, which each put
// calls, so that it drains the queue when there is something to take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brenvik {

template <typename T>
class ConcurrentQueue {
public:
    // Called on the putting thread after the item is in, outside the queue's
    // lock; it must be quick and must not throw (it hands the news on).
    using Waker = std::shared_ptr<const std::function<void()>>;

    void put(T value) {
        Waker waker;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
            waker = waker_;
        }
        ready_.notify_one();
        if (waker) {
            (*waker)();
        }
    }

    // One waker at a time; a later one replaces the earlier.
    void set_waker(Waker waker) {
        std::lock_guard lock(mutex_);
        waker_ = std::move(waker);
    }

    // Removes `waker` if it is still the one set. A put that took it just
    // before may still call it once.
    void drop_waker(const Waker& waker) {
        std::lock_guard lock(mutex_);
        if (waker_ == waker) {
            waker_.reset();
        }
    }

    // Takes the oldest item without waiting.
    std::optional<T> get_nowait() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // Waits up to `timeout` for an item.
    std::optional<T> get(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    Waker waker_;
};

}  // namespace brenvik
