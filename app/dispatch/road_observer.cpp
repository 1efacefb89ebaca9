#include "app/dispatch/road_observer.h"

#include <mutex>

namespace brenvik {
namespace {

class NoRecord : public RoadRecord {
public:
    void understood(const NotificationValues&, bool) noexcept override {}
    void skipped(const std::string&) noexcept override {}
    void failed(const std::string&) noexcept override {}
    void sending(const std::string&, const char*) noexcept override {}
    void finished(const SendResult&) noexcept override {}
};

struct ObserverSlot {
    std::mutex mutex;
    std::shared_ptr<RoadObserver> observer;
};

ObserverSlot& slot() {
    static auto* s = new ObserverSlot;
    return *s;
}

}  // namespace

std::shared_ptr<RoadObserver> road_observer() {
    std::lock_guard lock(slot().mutex);
    return slot().observer;
}

void set_road_observer(std::shared_ptr<RoadObserver> observer) {
    std::lock_guard lock(slot().mutex);
    slot().observer = std::move(observer);
}

std::unique_ptr<RoadRecord> begin_road_record(const std::string& path, const RoadContext& context) {
    if (auto observer = road_observer()) {
        if (auto record = observer->begin(path, context)) {
            return record;
        }
    }
    return std::make_unique<NoRecord>();
}

}  // namespace brenvik
