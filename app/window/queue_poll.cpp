#include "app/window/queue_poll.h"

#include <QTimer>

namespace brenvik::window {

QueuePoll::QueuePoll(std::chrono::milliseconds interval, std::function<void()> drain)
    : timer_(std::make_unique<QTimer>()), drain_(std::move(drain)) {
    timer_->setSingleShot(true);
    timer_->setInterval(interval);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { run(); });
}

QueuePoll::~QueuePoll() = default;

void QueuePoll::start() {
    timer_->start();
}

void QueuePoll::stop() {
    timer_->stop();
}

bool QueuePoll::armed() const {
    return timer_->isActive();
}

void QueuePoll::run() {
    try {
        drain_();
    } catch (...) {
        // A failing handler ends this run only; the next run takes the rest.
    }
    timer_->start();
}

}  // namespace brenvik::window
