// Drains a queue on the GUI thread when something was put in it: wake() may
// be called from any thread, and every wake() before the drain runs costs one
// run, so a burst of puts wakes the GUI thread once. No timer runs while
// nothing arrives. A run that throws is dropped, and what is still queued is
// taken by a run soon after.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace brenvik::window {

class QueueDrain {
public:
    // Lives on the thread that constructs it, whose event loop runs `drain`.
    // `retry`: how soon a run follows one that threw.
    explicit QueueDrain(std::function<void()> drain, std::chrono::milliseconds retry = std::chrono::milliseconds(100));
    ~QueueDrain();
    QueueDrain(const QueueDrain&) = delete;
    QueueDrain& operator=(const QueueDrain&) = delete;

    // Any thread: a run is due (one is posted unless one is posted already).
    void wake();
    // What a queue's producer calls: wake() on this drain for as long as it
    // lives, and nothing after that.
    std::shared_ptr<const std::function<void()>> waker() const;
    // A run is posted and has not begun.
    bool pending() const;
    // One run now: drain, swallow a failure.
    void run();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::function<void()> drain_;
    std::chrono::milliseconds retry_;
};

}  // namespace brenvik::window
