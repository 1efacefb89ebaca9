// The background worker that keeps the gateway session usable and tells the
// window what to show through the status queue.
#pragma once

#include "app/supervision/session_state.h"
#include "app/supervision/status_summary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brenvik {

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

// The sleeps between passes: `sleep` after most passes, `working_sleep` after
// one that found the session working. Tests shorten them.
struct WorkerIntervals {
    std::chrono::milliseconds sleep{10000};
    std::chrono::milliseconds working_sleep{600000};
};

// What a pass that finds the session working asks of the folder watcher:
// whether it runs, and to start it. Both are called on the worker's thread;
// without them a working pass starts nothing.
struct WatcherControl {
    std::function<bool()> active;
    std::function<void()> start;
    // How many folders the running watcher watches (0 when it does not run);
    // without it the working state does not say.
    std::function<int()> folders;
};

class StatusWorker {
public:
    // Does not start the thread. `status_q` must outlive the worker.
    explicit StatusWorker(StatusQueue& status_q, WorkerIntervals intervals = {}, WatcherControl watcher = {});
    // Stops the worker and waits for its thread: a sleep ends at once, a pass
    // in progress runs to its end (bounded by the gateway time-outs).
    ~StatusWorker();
    StatusWorker(const StatusWorker&) = delete;
    StatusWorker& operator=(const StatusWorker&) = delete;

    // Starts the background thread; the first pass runs at once.
    void start();
    void check_now();
    void stop();
    // For tests and orderly shutdown: waits up to `limit` for the thread to end.
    bool join(std::chrono::milliseconds limit);
    // For tests: called on the worker's thread each time a sleep has ended,
    // before the loop goes on. Set it before start().
    void set_wake_hook(std::function<void()> hook) { wake_hook_ = std::move(hook); }

    StatusQueue& status_q;
    Event run_once_event;
    std::atomic<bool> is_running{true};

private:
    void run();
    void _perform_status_check();
    // Puts `st` on the status queue and logs its status line when its cause changed.
    void publish(SessionState st);
    // The working state, after the watcher was started when it did not run.
    SessionState working_state();

    WorkerIntervals intervals_;
    WatcherControl watcher_;
    std::function<void()> wake_hook_;
    // The gateway's state as the last pass found it; "working" sets the long
    // sleep, "key_refused" keeps a refused key from being logged again.
    std::string _last_status = "connecting";
    StatusSummaryLog line_log_;
    std::thread thread_;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

}  // namespace brenvik
