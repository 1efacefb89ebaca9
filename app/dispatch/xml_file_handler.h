// Turns one notification file into WhatsApp messages: reads it, fills the
// voucher type's template, resolves the document and sends to each number.
#pragma once

#include "platform/fs_notifier.h"

#include <chrono>

namespace brenvik {

class XMLFileHandler : public platform::FsEventHandler {
public:
    explicit XMLFileHandler(std::chrono::milliseconds settle_pause = std::chrono::milliseconds(1000));
    void on_created(const platform::FsEvent& event) override;

private:
    std::chrono::milliseconds settle_pause_;
};

}  // namespace brenvik
