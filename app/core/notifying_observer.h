// The road's observer that also tells the notifications about failed sends:
// it passes every call on to the observer it wraps (the journal) unchanged
// and posts NoticeKind::sends_failed for a recipient whose send did not go
// through and for a file given up on. Retries are not counted again: the
// person was told when they first failed.
#pragma once

#include "app/dispatch/road_observer.h"

#include <memory>

namespace brenvik::core {

// Whether a send's result counts as a failed send for the notifications: not
// taken by the gateway, and not an unusable number (skipped, not failed).
bool counts_as_failed_send(const SendResult& result);

class NotifyingRoadObserver final : public RoadObserver {
public:
    explicit NotifyingRoadObserver(std::shared_ptr<RoadObserver> inner) : inner_(std::move(inner)) {}
    const std::shared_ptr<RoadObserver>& inner() const { return inner_; }

    std::unique_ptr<RoadRecord> begin(const std::string& path, const RoadContext& context,
                                      const std::string* content = nullptr) noexcept override;
    void reading(const std::string& path) noexcept override;
    void watching_started(const std::vector<std::filesystem::path>& folders) noexcept override;
    void watching_stopped() noexcept override;
    void session_working() noexcept override;
    std::optional<UnknownFiles> unknown_files(const std::filesystem::path& folder,
                                              std::size_t limit) noexcept override;

private:
    std::shared_ptr<RoadObserver> inner_;
};

}  // namespace brenvik::core
