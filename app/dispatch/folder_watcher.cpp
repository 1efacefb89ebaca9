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
#include <optional>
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

// How many unknown files one look at a folder after lost events hands over.
constexpr std::size_t RESCAN_BATCH = 1000;

std::string new_files_text(std::size_t n) {
    return n == 1 ? "1 new file" : std::to_string(n) + " new files";
}

// The kernel dropped events of `folder`: the files that came meanwhile are
// found by the catch-up's rule (what no run took up and the journal does not
// know) and sent, oldest first and without a question, as the notifier would
// have reported them. Runs on the notifier's thread, so later events wait.
void rescan_after_overflow(const fs::path& folder, const RoadOptions& road) {
    const std::string name = path_to_utf8(folder);
    const auto observer = road_observer();
    std::optional<UnknownFiles> found = observer ? observer->unknown_files(folder, RESCAN_BATCH) : std::nullopt;
    if (!found) {
        log::warning("File events were lost in " + name + ": new files there may have been missed.");
        return;
    }
    const std::size_t count = found->paths.size() + found->more;
    if (count == 0) {
        log::warning("File events were lost in " + name + ": a rescan found no new file there.");
        return;
    }
    log::warning("File events were lost in " + name + ": a rescan found " + new_files_text(count) +
                 " there, sent now, oldest first.");
    XMLFileHandler handler(road);
    while (found && !found->paths.empty()) {
        for (const auto& path : found->paths) {
            if (road.stop && !road.stop->wait_for(std::chrono::milliseconds(0))) {
                return;
            }
            handler.on_created({path, false});
        }
        if (found->more == 0) {
            break;
        }
        found = observer->unknown_files(folder, RESCAN_BATCH);
    }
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
    s.road_stop = std::make_shared<RoadStop>();
    RoadOptions road;
    road.settle_pause = s.timings.settle_pause;
    road.write_wait = s.timings.write_wait;
    road.stop = s.road_stop;
    RoadOptions rescan = road;
    rescan.context.origin = RoadOrigin::catch_up;
    s.file_observer->set_overflow_callback([rescan](const fs::path& folder) { rescan_after_overflow(folder, rescan); });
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
