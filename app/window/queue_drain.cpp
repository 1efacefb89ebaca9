#include "app/window/queue_drain.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace brenvik::window {

// What outlives the drain in a producer's hands: the receiver of the posted
// runs, cleared (under the lock) when the drain goes, so that a wake() from
// another thread never posts to a receiver that is gone.
struct QueueDrain::Shared {
    std::mutex mutex;
    std::unique_ptr<QObject> receiver;  // under mutex
    QueueDrain* drain = nullptr;        // under mutex
    std::atomic<bool> pending{false};

    void wake() {
        if (pending.exchange(true)) {
            return;  // a run is on its way and will find this item too
        }
        std::lock_guard lock(mutex);
        if (!receiver) {
            return;
        }
        QueueDrain* target = drain;
        // A posted call to a receiver deleted before it runs is dropped by Qt.
        QMetaObject::invokeMethod(
            receiver.get(), [target] { target->run(); }, Qt::QueuedConnection);
    }
};

QueueDrain::QueueDrain(std::function<void()> drain, std::chrono::milliseconds retry)
    : shared_(std::make_shared<Shared>()), drain_(std::move(drain)), retry_(retry) {
    shared_->receiver = std::make_unique<QObject>();
    shared_->drain = this;
}

QueueDrain::~QueueDrain() {
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard lock(shared_->mutex);
        receiver = std::move(shared_->receiver);
        shared_->drain = nullptr;
    }
    // Deleted here on its own thread; runs posted to it go with it.
}

void QueueDrain::wake() {
    shared_->wake();
}

std::shared_ptr<const std::function<void()>> QueueDrain::waker() const {
    std::weak_ptr<Shared> weak = shared_;
    return std::make_shared<const std::function<void()>>([weak] {
        if (const auto shared = weak.lock()) {
            shared->wake();
        }
    });
}

bool QueueDrain::pending() const {
    return shared_->pending.load();
}

void QueueDrain::run() {
    // Cleared first: an item put while the drain runs posts the next run.
    shared_->pending.store(false);
    try {
        drain_();
    } catch (...) {
        // This run ends; what is still queued is taken soon by another one.
        QObject* receiver = nullptr;
        {
            std::lock_guard lock(shared_->mutex);
            receiver = shared_->receiver.get();
        }
        if (receiver) {
            QTimer::singleShot(retry_, receiver, [shared = shared_] { shared->wake(); });
        }
    }
}

}  // namespace brenvik::window
