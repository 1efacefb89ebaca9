// A process-wide slot holding one shared object that any thread may read
// while another replaces it (the road observer, the history service).
#pragma once

#include <memory>
#include <mutex>

namespace brenvik {

template <typename T>
class SharedSlot {
public:
    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace brenvik
