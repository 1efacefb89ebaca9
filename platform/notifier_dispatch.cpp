#include "platform/notifier_dispatch.h"

namespace brenvik::platform {

void NotifierDispatch::mark_started() {
    thread_id = std::this_thread::get_id();
}

void NotifierDispatch::mark_finished() {
    alive = false;
    {
        std::lock_guard lock(finished_mutex);
        finished = true;
    }
    finished_cv.notify_all();
}

bool NotifierDispatch::wait_for_delivery_to_end(std::chrono::milliseconds limit) {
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
    if (std::this_thread::get_id() == thread_id) {
        return false;
    }
    {
        std::unique_lock lock(finished_mutex);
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

}  // namespace brenvik::platform
