#include "app/dispatch/folder_watcher.h"

#include "app/base/log.h"
#include "app/dispatch/road_observer.h"
#include "app/dispatch/xml_file_handler.h"
#include "configuration/config.h"
#include "platform/fs_notifier.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

struct WatcherState {
    std::mutex lock;  // the one lock over file_observer and watcher_active
    std::unique_ptr<platform::FsNotifier> file_observer;
    // Ends the current notifier's waits for files still being written.
    std::shared_ptr<RoadStop> road_stop;
    bool watcher_active = false;
    int folders = 0;  // the running notifier's
    // The running notifier's, as its start was given them.
    WatcherTimings timings;
};

// Never destroyed: at exit the notifier's thread simply ends with the process
// instead of a static destructor stopping it mid-file.
WatcherState& state() {
    static auto* s = new WatcherState;
    return *s;
}

std::string configured_watch_list() {
    Config config;
    std::string list = config.get_text({"directory", "watch_directories"}, "");
    if (list.empty()) {
        list = config.get_text({"directory", "watch_directory"}, "");
    }
    return list;
}

bool exists_quietly(const std::string& entry) {
    std::error_code ec;
    return fs::exists(to_path(entry), ec);
}

// The kernel dropped events: files may have arrived that were never seen.
void report_overflow(const fs::path& folder) {
    const auto u8 = folder.u8string();
    log::warning("File events were lost in " + std::string(u8.begin(), u8.end()) +
                 ": new files there may have been missed.");
}

std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

}  // namespace

void start_watch_directory(const WatcherTimings& timings) {
    const std::string list = configured_watch_list();
    if (list.empty()) {
        log::error("No watch directory configured.");
        return;
    }
    std::vector<std::string> valid;
    for (const auto& entry : text::split_trimmed(list, ';')) {
        if (exists_quietly(entry)) {
            valid.push_back(entry);
        } else {
            log::error("Watch directory does not exist: " + entry);
        }
    }
    if (valid.empty()) {
        log::error("No valid watch directories found.");
        return;
    }

    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.file_observer && s.file_observer->is_alive()) {
        log::info("File observer already running, skipping start.");
        return;
    }
    s.timings = timings;
    s.file_observer = platform::create_fs_notifier();
    s.file_observer->set_overflow_callback(report_overflow);
    s.road_stop = std::make_shared<RoadStop>();
    RoadOptions road;
    road.settle_pause = s.timings.settle_pause;
    road.write_wait = s.timings.write_wait;
    road.stop = s.road_stop;
    for (const auto& entry : valid) {
        s.file_observer->schedule(std::make_shared<XMLFileHandler>(road), to_path(entry));
        log::info("\U0001F440 Watching directory: " + entry);
    }
    // A failure here reaches the caller; the flag stays false.
    s.file_observer->start();
    s.watcher_active = true;
    s.folders = static_cast<int>(valid.size());
    if (auto observer = road_observer()) {
        std::vector<fs::path> folders;
        for (const auto& entry : valid) {
            folders.push_back(to_path(entry));
        }
        observer->watching_started(folders);
    }
}

void stop_watch_directory() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (!s.file_observer || !s.file_observer->is_alive()) {
        return;
    }
    log::info("Stopping file observer...");
    // A file still being written is not waited for: quitting would hang on it.
    if (s.road_stop) {
        s.road_stop->request_stop();
    }
    if (s.file_observer->stop(s.timings.file_limit)) {
        s.file_observer->join(s.timings.join_limit);
    } else {
        // The thread cannot end before the file does, so waiting for it
        // would only add to the delay.
        log::warning("The notification file in progress did not finish within " + duration_text(s.timings.file_limit) +
                     ": the watcher stops without it, and its recipients not yet served may get nothing.");
    }
    s.watcher_active = false;
    s.folders = 0;
    log::info("File observer stopped.");
    if (auto observer = road_observer()) {
        observer->watching_stopped();
    }
}

bool watcher_active() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.watcher_active;
}

int watched_folder_count() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.watcher_active ? s.folders : 0;
}

}  // namespace brenvik
