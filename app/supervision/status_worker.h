// The background worker that keeps the gateway session usable and tells the
// window what to show through the status queue.
#pragma once

#include "util/concurrent_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace brenvik {

using StatusQueue = ConcurrentQueue<std::string>;

// A settable event, like a threading.Event.
class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    // Waits until set or `timeout` passes; true when set.
    bool wait(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool flag_ = false;
};

struct WorkerIntervals {
    std::chrono::milliseconds sleep{10000};
    std::chrono::milliseconds working_sleep{600000};
};

class StatusWorker {
public:
    explicit StatusWorker(StatusQueue& status_q, WorkerIntervals intervals = {});
    ~StatusWorker();
    StatusWorker(const StatusWorker&) = delete;
    StatusWorker& operator=(const StatusWorker&) = delete;

    // Starts the background thread; the first pass runs at once.
    void start();
    void check_now();
    void stop();
    // For tests and orderly shutdown: waits up to `limit` for the thread to end.
    bool join(std::chrono::milliseconds limit);

    StatusQueue& status_q;
    Event run_once_event;
    std::atomic<bool> is_running{true};

private:
    void run();
    void _perform_status_check();

    WorkerIntervals intervals_;
    std::string _last_status = "connecting";
    std::thread thread_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

}  // namespace brenvik
