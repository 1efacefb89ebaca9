// What every notifier shares, whatever the system: the folders it was given,
// the start that runs one dispatch thread, the stop that drops undelivered
// events and waits, within a limit, for a callback in progress, and the
// delivery of one event at a time. A system's own part is a NotifierLoop:
// it opens the kernel's watches and turns the kernel's records into
// deliveries on the dispatch thread.
#pragma once

#include "platform/fs_notifier.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik::platform {

struct ScheduledFolder {
    std::filesystem::path folder;
    std::shared_ptr<FsEventHandler> handler;
};

// One event for a handler, or one overflow for the overflow callback.
struct Delivery {
    enum class Kind { Created, Overflow } kind = Kind::Created;
    std::shared_ptr<FsEventHandler> handler;
    std::filesystem::path path;  // the created entry, or the folder that overflowed
    bool is_directory = false;   // as the kernel reported it, where it does
};

struct NotifierDispatch;

class NotifierLoop {
public:
    virtual ~NotifierLoop() = default;

    // On the thread that calls start(): opens the kernel's watches of
    // `folders`, one per folder however many names it was scheduled under.
    // Throws std::system_error when a folder cannot be watched.
    virtual void open_watches(const std::vector<ScheduledFolder>& folders) = 0;

    // The first thing the dispatch thread does; a failure returned here is
    // thrown by start(), and the loop has let go of its watches by then.
    virtual std::optional<std::system_error> begin() { return std::nullopt; }

    // Waits for the kernel's records and hands them to `dispatch` until it
    // is stopping or the kernel fails.
    virtual void run(NotifierDispatch& dispatch) = 0;

    // Wakes run() from any thread.
    virtual void wake() = 0;

    // The event handed to the handler for a created entry.
    virtual FsEvent event_for(const Delivery& created) const { return {created.path.string(), created.is_directory}; }
};

// The dispatch thread's state. Shared with the thread so a notifier
// destroyed while its thread still finishes a callback leaves nothing
// dangling.
struct NotifierDispatch {
    explicit NotifierDispatch(std::shared_ptr<NotifierLoop> kernel_loop) : loop(std::move(kernel_loop)) {}

    std::shared_ptr<NotifierLoop> loop;
    std::function<void(const std::filesystem::path&)> overflow_callback;

    std::atomic<bool> stopping{false};
    // Held for every callback; stop() takes it to wait for one in progress.
    std::timed_mutex delivery_mutex;

    std::mutex finished_mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::atomic<bool> alive{false};
    std::atomic<std::thread::id> thread_id{};

    // Runs the deliveries in order until a stop comes; those left are
    // dropped with `pending` when the loop ends. Nothing escapes a callback.
    void deliver_all(std::deque<Delivery>& pending);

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

private:
    bool deliver(const Delivery& d);
};

// The notifier around a system's loop.
std::unique_ptr<FsNotifier> make_fs_notifier(std::shared_ptr<NotifierLoop> loop);

}  // namespace brenvik::platform
