// Turns one notification file into WhatsApp messages: reads it, fills the
// voucher type's template, resolves the document and sends to each number.
#pragma once

#include "app/dispatch/road_observer.h"
#include "platform/fs_notifier.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brenvik {

// How long a notification file that an exporter is still writing when it is
// read is waited for: until it has not changed for `unchanged` (looked at
// every `poll`), then read again; for at most `limit` in all.
struct WriteWait {
    std::chrono::milliseconds unchanged{1000};
    std::chrono::milliseconds limit{60000};
    std::chrono::milliseconds poll{100};
};

// Cuts short a run's wait for a file still being written: the watcher's stop
// uses it, so that quitting never waits on a slow exporter.
class RoadStop {
public:
    void request_stop();
    // Waits `duration` or until a stop is requested; false once it is.
    bool wait_for(std::chrono::milliseconds duration);

private:
    std::mutex mutex_;
    std::condition_variable requested_;
    bool stopped_ = false;
};

// How a run goes beyond the watcher's ordinary one (the catch-up at start
// and a resend from the History window take the same road).
struct RoadOptions {
    std::chrono::milliseconds settle_pause{1000};
    RoadContext context;
    // A resend: this one recipient instead of the file's list.
    std::optional<std::string> only_recipient;
    // The detection line; a resend logs its own line instead.
    bool announce = true;
    WriteWait write_wait{};
    // None: the wait for a file still being written runs to its end.
    std::shared_ptr<RoadStop> stop;
};

class XMLFileHandler : public platform::FsEventHandler {
public:
    explicit XMLFileHandler(std::chrono::milliseconds settle_pause = std::chrono::milliseconds(1000));
    explicit XMLFileHandler(RoadOptions options);
    void on_created(const platform::FsEvent& event) override;

private:
    RoadOptions options_;
};

}  // namespace brenvik
