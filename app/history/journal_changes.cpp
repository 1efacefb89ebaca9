#include "app/history/journal_changes.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace brenvik::history {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<const std::function<void()>>> listeners;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void listen_to_journal(const JournalListener& listener) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.listeners, [](const auto& weak) { return weak.expired(); });
    r.listeners.push_back(listener);
}

void journal_changed() noexcept {
    std::vector<JournalListener> live;
    try {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& weak : r.listeners) {
            if (auto listener = weak.lock()) {
                live.push_back(std::move(listener));
            }
        }
    } catch (...) {
        return;  // no memory for the copy: this change goes untold
    }
    for (const auto& listener : live) {
        try {
            (*listener)();
        } catch (...) {
            // A listener only hands the news on; one that fails misses it.
        }
    }
}

}  // namespace brenvik::history
