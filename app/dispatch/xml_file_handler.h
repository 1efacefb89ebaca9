// Turns one notification file into WhatsApp messages: reads it, fills the
// voucher type's template, resolves the document and sends to each number.
#pragma once

#include "app/dispatch/road_observer.h"
#include "platform/fs_notifier.h"

#include <chrono>
#include <optional>
#include <string>

namespace brenvik {

// How a run goes beyond the watcher's ordinary one (the catch-up at start
// and a resend from the History window take the same road).
struct RoadOptions {
    std::chrono::milliseconds settle_pause{1000};
    RoadContext context;
    // A resend: this one recipient instead of the file's list.
    std::optional<std::string> only_recipient;
    // The detection line; a resend logs its own line instead.
    bool announce = true;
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
