/*
 * Wraps an observer and the records it hands out, forwarding each call and adding a notice when a
 * send or a file fails. begin() settles once, from the origin, whether a record's failures count,
 * and the record keeps that answer to its end. The wrapped observer and its records may be null:
 * forwarding then stops, but failures are still posted.
 */
#include "app/core/notifying_observer.h"

#include "app/base/notices.h"

namespace brenvik::core {
namespace {

class NotifyingRecord final : public RoadRecord {
public:
    NotifyingRecord(std::unique_ptr<RoadRecord> inner, bool counted) : inner_(std::move(inner)), counted_(counted) {}

    void understood(const NotificationValues& values, bool document_found) noexcept override {
        if (inner_) {
            inner_->understood(values, document_found);
        }
    }
    void skipped(const std::string& reason) noexcept override {
        if (inner_) {
            inner_->skipped(reason);
        }
    }
    void failed(const std::string& reason) noexcept override {
        if (inner_) {
            inner_->failed(reason);
        }
        // Posted after the wrapped record has handled the failure; finished() keeps the same
        // order.
        if (counted_) {
            notices::post(notices::NoticeKind::sends_failed);
        }
    }
    void sending(const std::string& number, const char* kind) noexcept override {
        if (inner_) {
            inner_->sending(number, kind);
        }
    }
    void finished(const SendResult& result) noexcept override {
        if (inner_) {
            inner_->finished(result);
        }
        // Each failing result posts by itself, so three of them make three posts, which
        // NotificationPolicy can gather into one burst.
        if (counted_ && counts_as_failed_send(result)) {
            notices::post(notices::NoticeKind::sends_failed);
        }
    }
    bool already_taken() const noexcept override { return inner_ && inner_->already_taken(); }

private:
    std::unique_ptr<RoadRecord> inner_;
    bool counted_;
};

}  // namespace

// invalid is ruled out first, whatever the status. After that only failure none with a status from
// 200 to 299 is a success: 204 gives false, 404 gives true, and so does status 0.
bool counts_as_failed_send(const SendResult& result) {
    if (result.failure == GatewayFailure::invalid) {
        return false;
    }
    return result.failure != GatewayFailure::none || result.status < 200 || result.status > 299;
}

std::unique_ptr<RoadRecord> NotifyingRoadObserver::begin(const std::string& path, const RoadContext& context,
                                                         const std::string* content) noexcept {
    std::unique_ptr<RoadRecord> inner = inner_ ? inner_->begin(path, context, content) : nullptr;
    // Wrapped even when there is no inner record, since the notices depend on this object. Only a
    // retry is left uncounted; catch_up files count.
    return std::make_unique<NotifyingRecord>(std::move(inner), context.origin != RoadOrigin::retry);
}

void NotifyingRoadObserver::watching_started(const std::vector<std::filesystem::path>& folders) noexcept {
    if (inner_) {
        inner_->watching_started(folders);
    }
}

void NotifyingRoadObserver::watching_stopped() noexcept {
    if (inner_) {
        inner_->watching_stopped();
    }
}

void NotifyingRoadObserver::reading(const std::string& path) noexcept {
    if (inner_) {
        inner_->reading(path);
    }
}

std::optional<UnknownFiles> NotifyingRoadObserver::unknown_files(const std::filesystem::path& folder,
                                                                 std::size_t limit) noexcept {
    // Without an inner observer the answer is nullopt, not an empty result: rescan_after_overflow
    // reads nullopt as unable to tell and warns that files may have been missed.
    return inner_ ? inner_->unknown_files(folder, limit) : std::nullopt;
}

void NotifyingRoadObserver::session_working() noexcept {
    if (inner_) {
        inner_->session_working();
    }
}

}  // namespace brenvik::core
