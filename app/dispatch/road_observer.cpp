/*
 * Holds the one observer of the process and hands each run of the road a record to report to.
 * begin_road_record never returns null, so the road can report without asking whether anybody
 * follows.
 */
#include "app/dispatch/road_observer.h"

#include "util/shared_slot.h"

namespace brenvik {
namespace {

// already_taken() keeps its inherited answer, false, so a run without an observer is never held
// back.
class NoRecord : public RoadRecord {
public:
    void understood(const NotificationValues&, bool) noexcept override {}
    void skipped(const std::string&) noexcept override {}
    void failed(const std::string&) noexcept override {}
    void sending(const std::string&, const char*) noexcept override {}
    void finished(const SendResult&) noexcept override {}
};

// Never destroyed: threads still running at exit may read it.
SharedSlot<RoadObserver>& slot() {
    static auto* s = new SharedSlot<RoadObserver>;
    return *s;
}

}  // namespace

std::shared_ptr<RoadObserver> road_observer() {
    return slot().get();
}

void set_road_observer(std::shared_ptr<RoadObserver> observer) {
    slot().set(std::move(observer));
}

std::unique_ptr<RoadRecord> begin_road_record(const std::string& path, const RoadContext& context,
                                              const std::string* content) {
    // The local shared_ptr keeps the observer alive through begin(), even if another one is set
    // meanwhile.
    if (auto observer = road_observer()) {
        if (auto record = observer->begin(path, context, content)) {
            return record;
        }
    }
    return std::make_unique<NoRecord>();
}

}  // namespace brenvik
