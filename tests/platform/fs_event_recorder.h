// An FsEventHandler for the notifier tests of both platforms: it records
// every event and can hold the dispatch thread inside a callback.
#pragma once

#include "platform/fs_notifier.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {

using platform::FsEvent;
using platform::FsEventHandler;

// FsEvent paths are UTF-8 on every platform.
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Records every event; optionally holds the dispatch thread inside the
// callback for an event whose path ends in `block_on` until released.
class Recorder : public FsEventHandler {
public:
    void on_created(const FsEvent& event) override {
        const int now_inside = ++inside_;
        max_inside_ = std::max(max_inside_.load(), now_inside);
        {
            std::unique_lock lock(mutex_);
            events_.push_back(event);
            threads_.insert(std::this_thread::get_id());
            changed_.notify_all();
            if (!block_on_.empty() && event.src_path.ends_with(block_on_)) {
                blocked_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
        }
        --inside_;
        ++finished_;
    }

    void block_on(std::string suffix) {
        std::lock_guard lock(mutex_);
        block_on_ = std::move(suffix);
    }
    bool wait_blocked(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return blocked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Waits until an event for `path` arrived.
    bool wait_for(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return find_locked(utf8(path)) != nullptr; });
    }
    std::optional<FsEvent> find(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        const FsEvent* e = find_locked(utf8(path));
        return e ? std::optional<FsEvent>(*e) : std::nullopt;
    }
    std::vector<FsEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    int max_inside() const { return max_inside_; }
    int finished() const { return finished_; }

private:
    const FsEvent* find_locked(const std::string& path) const {
        for (const auto& e : events_) {
            if (e.src_path == path) {
                return &e;
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FsEvent> events_;
    std::set<std::thread::id> threads_;
    std::string block_on_;
    bool blocked_ = false;
    bool released_ = false;
    std::atomic<int> inside_{0};
    std::atomic<int> max_inside_{0};
    std::atomic<int> finished_{0};
};

// A fresh folder scheduled on a notifier of its own, with a recorder; the
// notifier is stopped when it goes.
struct Watched {
    TempDir dir;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<platform::FsNotifier> notifier = platform::create_fs_notifier();

    Watched() { notifier->schedule(recorder, dir.path()); }
    ~Watched() {
        recorder->release();
        notifier->stop(std::chrono::seconds(5));
        notifier->join(std::chrono::seconds(5));
    }
};

}  // namespace brenvik::testing
