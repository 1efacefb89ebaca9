// The file-system change notifier: per folder, not recursive, all folders of
// one notifier on one dispatch thread, one event at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace brenvik::platform {

struct FsEvent {
    std::string src_path;  // full path of the created entry
    bool is_directory = false;
};

class FsEventHandler {
public:
    virtual ~FsEventHandler() = default;
    virtual void on_created(const FsEvent&) {}
};

class FsNotifier {
public:
    virtual ~FsNotifier() = default;

    // Registers `handler` for entries created directly in `folder`.
    virtual void schedule(std::shared_ptr<FsEventHandler> handler, const std::filesystem::path& folder) = 0;

    // Called on the dispatch thread when the kernel dropped events of `folder`.
    virtual void set_overflow_callback(std::function<void(const std::filesystem::path& folder)> callback) = 0;

    // Begins watching every scheduled folder and starts the dispatch thread.
    // Throws std::system_error when a folder cannot be watched.
    virtual void start() = 0;

    // Delivers no further events and drops undelivered ones; waits up to
    // `limit` for a callback in progress to end. True when none runs any
    // more; false when one is still running (it is not interrupted and no
    // event follows it).
    virtual bool stop(std::chrono::milliseconds limit) = 0;

    virtual bool is_alive() const = 0;

    // Waits up to `limit` for the dispatch thread to end; true when it ended.
    virtual bool join(std::chrono::milliseconds limit) = 0;
};

std::unique_ptr<FsNotifier> create_fs_notifier();

}  // namespace brenvik::platform
