// A poll on the GUI thread: every interval it runs `drain`, which empties its
// queue, and then re-arms, also when `drain` threw (the failure is dropped and
// what is still queued waits for the next run).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace brenvik::window {

class QueuePoll {
public:
    // The first run comes one interval after start().
    // Lives on the thread that constructs it.
    QueuePoll(std::chrono::milliseconds interval, std::function<void()> drain);
    ~QueuePoll();
    QueuePoll(const QueuePoll&) = delete;
    QueuePoll& operator=(const QueuePoll&) = delete;

    void start();
    void stop();
    bool armed() const;
    // One run now: drain, swallow a failure, re-arm.
    void run();

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> drain_;
};

}  // namespace brenvik::window
