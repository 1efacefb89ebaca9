// The life of a notifier's dispatch thread, the same on every system: a
// stop that drops undelivered events and waits, within a limit, for a
// callback in progress; the thread's end that join() waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brenvik::platform {

struct NotifierDispatch {
    std::atomic<bool> stopping{false};
    // Held for every callback; stop() takes it to wait for one in progress.
    std::timed_mutex delivery_mutex;

    std::mutex finished_mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::atomic<bool> alive{false};
    std::atomic<std::thread::id> thread_id{};

    // The first thing the dispatch thread does.
    void mark_started();
    // The last thing the dispatch thread does.
    void mark_finished();

    // After `stopping` is set and the thread woken: waits up to `limit` for
    // a callback in progress. True when none runs any more.
    bool wait_for_delivery_to_end(std::chrono::milliseconds limit);

    // Waits up to `limit` for the dispatch thread to end, then joins it.
    bool join(std::thread& thread, std::chrono::milliseconds limit);

    // For the notifier's destructor, after `stopping` is set and the thread
    // woken: joins a thread that has ended, detaches one that has not (or
    // that is the caller), so the owner never blocks.
    void let_go(std::thread& thread);
};

}  // namespace brenvik::platform
