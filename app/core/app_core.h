// The application under the window, without widgets: it owns the status
// worker, the folder watcher's life (started by a pass that finds the session
// working, stopped by Save and by quitting), the message journal's service and
// the delayed update check, and carries out the window's commands. The window
// asks its questions and shows its boxes; the core never shows anything.
// Everything here is called on the thread that made the core (the GUI thread).
#pragma once

#include "app/dispatch/folder_watcher.h"
#include "app/dispatch/road_observer.h"
#include "app/supervision/session_command.h"
#include "app/supervision/session_state.h"
#include "app/supervision/status_worker.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QTimer;

namespace brenvik::history {
class HistoryService;
}

namespace brenvik::core {

// What the core reaches outside itself, with the program's values as defaults.
struct CoreOptions {
    WorkerIntervals worker_intervals;
    WatcherTimings watcher;
    // The silent update check's delay after start.
    std::chrono::milliseconds update_delay{10000};
    // How long the core's end waits for a worker still in a pass.
    std::chrono::milliseconds worker_join_limit{1000};
    // Starts a background update check (silent or not); empty: the updater's thread.
    std::function<void(bool silent)> start_update_check;
    // Tests that drive the status queue by hand leave the worker out.
    bool run_status_worker = true;
    // When set, the core runs the message journal's service over this file and
    // makes it the program's (the road's observer and history_service()).
    std::filesystem::path journal_file;
};

// The settings panel's values as Save writes them.
struct Settings {
    std::string watch_directories;
    std::string api_key;
    std::string session;
};

enum class SessionCommandKind { logout, restart };

// What asking for a Logout or Restart came to.
enum class CommandStart {
    started,         // on its way: `done` follows on this thread
    busy,            // another command is still on its way; nothing started
    not_configured,  // the saved API key or session is empty; nothing started
};

class AppCore {
public:
    explicit AppCore(CoreOptions options = {});
    // Stops the worker without waiting beyond worker_join_limit (a pass stuck
    // in a gateway call keeps its queue and ends on its own), drops a command
    // still on its way and stops the journal's service.
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Starts the worker (its first pass runs at once) and arms the silent
    // update check.
    void start();

    // Writes the settings and stops the watcher; the next working pass starts
    // it again with the new folders. Nothing when saved, else the failure's
    // text (the file and the running watcher keep the previous settings).
    std::optional<std::string> save_settings(const Settings& settings);
    // An immediate status pass.
    void check_now();
    // Logout or Restart of the gateway session with the saved settings, on a
    // thread of its own; `done` gets nothing when the call returned, else the
    // failure's text.
    CommandStart run_session_command(SessionCommandKind kind, std::function<void(const SessionCommand::Outcome&)> done);
    bool session_command_running() const { return session_command_ != nullptr; }
    void check_for_updates();
    // Stops the watcher (waiting for a file in progress) and the worker.
    void quit();

    bool watcher_active() const;
    StatusQueue& status_queue() { return *status_q_; }
    StatusWorker* status_worker() { return status_worker_.get(); }
    const std::shared_ptr<history::HistoryService>& history_service() const { return history_; }

private:
    // The one place the folder watcher starts; called on the worker's thread.
    void start_watcher();
    void stop_watcher();

    CoreOptions options_;
    // On the heap: a worker still in a pass at the end keeps it (see the destructor).
    std::unique_ptr<StatusQueue> status_q_ = std::make_unique<StatusQueue>();
    std::unique_ptr<StatusWorker> status_worker_;
    // The worker a failed send asks for a status pass, reached from the
    // road's thread; emptied before the worker goes.
    struct PassRequest;
    std::shared_ptr<PassRequest> pass_request_;
    std::shared_ptr<history::HistoryService> history_;
    std::shared_ptr<RoadObserver> road_observer_;  // the journal, behind the failed sends' notices
    std::unique_ptr<SessionCommand> session_command_;
    // The receiver of the command's outcome and the update timer's parent.
    std::unique_ptr<QObject> context_;
    QTimer* update_timer_ = nullptr;
};

}  // namespace brenvik::core
