// One gateway command (logout, restart) run on a thread of its own, so that
// the thread that asked for it goes on with its events, and its outcome handed
// back to that thread.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace brenvik {

class SessionCommand {
public:
    // Nothing when the command went through, else the failure's text.
    using Outcome = std::optional<std::string>;

    // Starts `call` at once. `done` runs later on `receiver`'s thread with the
    // outcome, unless the command was abandoned first or `receiver` is gone.
    SessionCommand(QObject* receiver, std::function<void()> call, std::function<void(const Outcome&)> done);
    // Abandons the command without a limit of its own: see abandon.
    ~SessionCommand();
    SessionCommand(const SessionCommand&) = delete;
    SessionCommand& operator=(const SessionCommand&) = delete;

    bool finished() const;
    // Drops the outcome and waits up to `limit` for the call to end; a call
    // still waiting on the gateway then ends on its own, unobserved (its own
    // time-outs bound it). Called from the receiver's thread.
    void abandon(std::chrono::milliseconds limit);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace brenvik
