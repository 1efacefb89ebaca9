/*
 * Shares one sink between threads: the mutex guards only the pointer to it, never the call.
 */
#include "app/base/notices.h"

#include <memory>
#include <mutex>

namespace brenvik::notices {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink;
};

// Never destroyed: threads still running at exit may post.
Slot& slot() {
    static auto* s = new Slot;
    return *s;
}

}  // namespace

void set_sink(Sink sink) {
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().sink = std::move(next);
}

void post(NoticeKind kind, int count) {
    // This reference keeps the sink alive through the unlocked call, so the sink may itself call
    // set_sink; counts below 1 are dropped.
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (sink && count > 0) {
        (*sink)(kind, count);
    }
}

}  // namespace brenvik::notices
