/*
 * Runs a blocking call on its own thread and posts the outcome to the receiver's event loop. The
 * command, the thread and the posted event share ownership of one Shared block, so a detached
 * thread never touches a destroyed SessionCommand. After abandon clears the receiver, nothing more
 * is posted, and an event already queued drops its outcome.
 */
#include "app/supervision/session_command.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace brenvik {

struct SessionCommand::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    // Cleared when the command is abandoned; guarded by `mutex` so that the
    // outcome is never posted to a receiver on its way out.
    QObject* receiver = nullptr;
    std::function<void(const Outcome&)> done;
};

SessionCommand::SessionCommand(QObject* receiver, std::function<void()> call, std::function<void(const Outcome&)> done)
    : shared_(std::make_shared<Shared>()) {
    shared_->receiver = receiver;
    shared_->done = std::move(done);
    thread_ = std::thread([shared = shared_, call = std::move(call)] {
        Outcome outcome;
        try {
            call();
        } catch (const std::exception& e) {
            outcome = std::string(e.what());
        } catch (...) {
            outcome = std::string("unknown failure");
        }
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        if (shared->receiver) {
            QMetaObject::invokeMethod(
                shared->receiver,
                [shared, outcome] {
                    std::function<void(const Outcome&)> done;
                    {
                        std::lock_guard inner(shared->mutex);
                        if (!shared->receiver) {
                            return;
                        }
                        done = std::move(shared->done);
                        shared->done = nullptr;
                    }
                    // Runs with the mutex released, so the callback may itself call finished() or
                    // abandon(), which lock it.
                    if (done) {
                        done(outcome);
                    }
                },
                Qt::QueuedConnection);
        }
        shared->ended.notify_all();
    });
}

SessionCommand::~SessionCommand() {
    abandon(std::chrono::milliseconds(0));
}

bool SessionCommand::finished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->finished;
}

void SessionCommand::abandon(std::chrono::milliseconds limit) {
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->receiver = nullptr;
        shared_->done = nullptr;
        // A limit of 0, as from the destructor, only checks the flag; a longer wait releases the
        // mutex so that the thread can set it.
        ended = shared_->ended.wait_for(lock, limit, [this] { return shared_->finished; });
    }
    if (!thread_.joinable()) {
        return;
    }
    // Once finished is set the thread has almost nothing left to do, so the join is short.
    // Otherwise it is detached, because destroying a joinable std::thread terminates the program.
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

}  // namespace brenvik
