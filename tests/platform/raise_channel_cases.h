// What the raise door's tests share, and each system's raw client
// (raise_channel_<system>.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace brenvik::testing {

// Counts the listener's calls, which come on its own thread.
class RaiseCounter {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool wait_for(int at_least, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= at_least; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Opens the door of the data folder, writes the bytes and closes it.
void send_raw(const std::filesystem::path& data_folder, const std::string& bytes);

// A client that opens the door and says nothing until it is dropped.
std::shared_ptr<void> hold_silent_client(const std::filesystem::path& data_folder);

}  // namespace brenvik::testing
