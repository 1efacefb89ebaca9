#include "app/core/app_core.h"

#include "app/core/notifying_observer.h"
#include "app/dispatch/road_observer.h"
#include "app/dispatch/send_outcome.h"
#include "app/gateway/gateway_client.h"
#include "app/history/catch_up.h"
#include "app/history/history_service.h"
#include "app/base/log.h"
#include "app/update/updater.h"
#include "configuration/config.h"

#include <QObject>
#include <QTimer>

#include <exception>
#include <mutex>

namespace brenvik::core {

struct AppCore::PassRequest {
    std::mutex mutex;
    StatusWorker* worker = nullptr;
};

namespace {

CoreOptions with_defaults(CoreOptions options) {
    if (!options.start_update_check) {
        options.start_update_check = [](bool silent) { start_update_check_thread(silent); };
    }
    return options;
}

}  // namespace

AppCore::AppCore(CoreOptions options) : options_(with_defaults(std::move(options))), context_(new QObject) {
    if (!options_.journal_file.empty()) {
        // The journal follows the road from the first file on.
        // The folders listed at the first start are the baseline: their
        // files then are never caught up.
        history::HistoryOptions history_options;
        history_options.listed_folders = history::configured_watch_folders;
        history_ = history::HistoryService::start(options_.journal_file, std::move(history_options));
        history::set_history_service(history_);
        // Failed sends also reach the notifications on their way to the journal.
        road_observer_ = std::make_shared<NotifyingRoadObserver>(history_);
        set_road_observer(road_observer_);
    }
}

AppCore::~AppCore() {
    if (pass_request_) {
        set_gateway_state_listener(nullptr);
        std::lock_guard lock(pass_request_->mutex);
        pass_request_->worker = nullptr;
    }
    // A Logout or Restart still waiting for the gateway is left to end on its
    // own: its outcome has no one to go to.
    if (session_command_) {
        session_command_->abandon(options_.worker_join_limit);
        session_command_.reset();
    }
    if (status_worker_) {
        status_worker_->stop();
        // The worker is not waited for beyond a moment: a pass blocked on a
        // slow gateway must not hold the program's end. It keeps its queue.
        if (!status_worker_->join(options_.worker_join_limit)) {
            (void)status_worker_.release();
            (void)status_q_.release();
        }
    }
    if (history_) {
        if (history::history_service() == history_) {
            history::set_history_service(nullptr);
        }
        if (road_observer() == road_observer_) {
            set_road_observer(nullptr);
        }
        history_->stop();
    }
}

void AppCore::start() {
    if (options_.run_status_worker && !status_worker_) {
        status_worker_ = std::make_unique<StatusWorker>(
            *status_q_, options_.worker_intervals,
            WatcherControl{[] { return brenvik::watcher_active(); }, [this] { start_watcher(); },
                           [] { return watched_folder_count(); }});
        // A send that finds the gateway gone or its session no longer
        // working has the status looked at now, not at the next pass.
        pass_request_ = std::make_shared<PassRequest>();
        pass_request_->worker = status_worker_.get();
        set_gateway_state_listener([request = pass_request_] {
            std::lock_guard lock(request->mutex);
            if (request->worker) {
                request->worker->check_now();
            }
        });
        status_worker_->start();
    }
    if (!update_timer_) {
        update_timer_ = new QTimer(context_.get());
        update_timer_->setSingleShot(true);
        update_timer_->setInterval(options_.update_delay);
        QObject::connect(update_timer_, &QTimer::timeout, context_.get(),
                         [this] { options_.start_update_check(true); });
        update_timer_->start();
    }
}

void AppCore::start_watcher() {
    start_watch_directory(options_.watcher);
}

void AppCore::stop_watcher() {
    stop_watch_directory();
}

bool AppCore::watcher_active() const {
    return brenvik::watcher_active();
}

std::optional<std::string> AppCore::save_settings(const Settings& settings) {
    std::string failure;
    std::string listed_before;
    try {
        Config cfg;
        listed_before = cfg.get_text({"directory", "watch_directories"}, "");
        cfg.set({"directory", "watch_directories"}, settings.watch_directories);
        cfg.set({"whatsapp", "api_key"}, settings.api_key);
        cfg.set({"whatsapp", "session"}, settings.session);
        cfg.set({"whatsapp", "base_url"}, cfg.get({"whatsapp", "base_url"}).value_or(Json("")));
        cfg.save_config();
        // Every write puts the whole tree on disk, so the last one decides
        // what the file holds.
        if (cfg.last_save_error()) {
            failure = cfg.path().string() + ": " + *cfg.last_save_error();
        }
    } catch (const std::exception& e) {
        // A configuration folder that could not be made at all.
        failure = e.what();
    }
    if (!failure.empty()) {
        return failure;
    }
    // The files in a folder new to the list are its baseline: never caught up.
    if (const auto service = history::history_service()) {
        service->folders_added(history::folders_added(listed_before, settings.watch_directories));
    }
    stop_watcher();
    return std::nullopt;
}

void AppCore::check_now() {
    if (status_worker_) {
        status_worker_->check_now();
    } else {
        log::warning("Status worker not initialized yet.");
    }
}

CommandStart AppCore::run_session_command(SessionCommandKind kind,
                                          std::function<void(const SessionCommand::Outcome&)> done) {
    // One command at a time.
    if (session_command_) {
        return CommandStart::busy;
    }
    std::string api_key, session, base_url;
    try {
        // The saved settings, not what the window's entries hold now.
        Config cfg;
        api_key = cfg.get_text({"whatsapp", "api_key"}, "");
        session = cfg.get_text({"whatsapp", "session"}, "");
        base_url = cfg.get_text({"whatsapp", "base_url"}, "");
    } catch (const std::exception& e) {
        done(std::string(e.what()));
        return CommandStart::started;
    }
    if (api_key.empty() || session.empty()) {
        return CommandStart::not_configured;
    }
    // The gateway may take its full time-out to answer: the call runs on a
    // thread of its own and this thread goes on with its events.
    // A refusal or no answer is the command's failure, not "sent".
    auto call = [kind, api_key, session, base_url] {
        SessionCallOutcome outcome;
        if (kind == SessionCommandKind::logout) {
            logout(api_key, session, base_url, &outcome);
        } else {
            restart_session(api_key, session, base_url, &outcome);
        }
        throw_if_failed(outcome);
    };
    session_command_ = std::make_unique<SessionCommand>(
        context_.get(), std::move(call), [this, done = std::move(done)](const SessionCommand::Outcome& outcome) {
            session_command_.reset();
            done(outcome);
        });
    return CommandStart::started;
}

void AppCore::check_for_updates() {
    options_.start_update_check(false);
}

void AppCore::quit() {
    stop_watcher();
    if (status_worker_ && status_worker_->is_running) {
        status_worker_->stop();
    }
}

}  // namespace brenvik::core
