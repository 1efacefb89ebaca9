#include "app/supervision/status_worker.h"

#include "app/base/log.h"
#include "app/dispatch/road_observer.h"
#include "app/gateway/gateway_client.h"
#include "app/supervision/session_status.h"
#include "configuration/config.h"
#include "util/text.h"

#include <QUrl>

#include <stdexcept>
#include <vector>

namespace brenvik {
namespace {

// What of the credentials is missing, as the status line names it; empty
// when they are complete.
std::string missing_settings(const std::string& api_key, const std::string& session, const std::string& base_url) {
    std::vector<std::string> missing;
    if (api_key.empty() || api_key == "YOUR_API_KEY") {
        missing.emplace_back("API key");
    }
    if (session.empty()) {
        missing.emplace_back("session");
    }
    if (base_url.empty()) {
        missing.emplace_back("base URL");
    }
    std::string joined;
    for (const auto& item : missing) {
        joined += (joined.empty() ? "" : ", ") + item;
    }
    return joined;
}

// The base URL as a line may show it: without a user name or password.
std::string shown_address(const std::string& base_url) {
    const QUrl url(QString::fromStdString(base_url));
    if (!url.isValid() || url.scheme().isEmpty()) {
        return text::cut_for_log(base_url, 200);
    }
    return text::cut_for_log(url.toString(QUrl::RemoveUserInfo).toStdString(), 200);
}

// A 404 for the session itself ("Session not found", "Session 'x' not
// found"), not for a path the gateway does not have ("Cannot GET
// /apisessions/x"): a base URL without its final "/" leads to the latter.
bool says_session_not_found(const std::string& base_url, const std::string& reason) {
    if (!base_url.ends_with('/')) {
        return false;
    }
    const QString text = QString::fromStdString(reason);
    return text.contains("session", Qt::CaseInsensitive) && text.contains("not found", Qt::CaseInsensitive);
}

}  // namespace

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        flag_ = true;
    }
    cv_.notify_all();
}

void Event::clear() {
    std::lock_guard lock(mutex_);
    flag_ = false;
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return flag_;
}

bool Event::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return flag_; });
}

StatusWorker::StatusWorker(StatusQueue& queue, WorkerIntervals intervals, WatcherControl watcher)
    : status_q(queue), intervals_(intervals), watcher_(std::move(watcher)) {}

StatusWorker::~StatusWorker() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StatusWorker::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void StatusWorker::check_now() {
    run_once_event.set();
}

void StatusWorker::stop() {
    is_running = false;
    run_once_event.set();
}

bool StatusWorker::join(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) {
        return true;
    }
    {
        std::unique_lock lock(done_mutex_);
        if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            return false;
        }
    }
    thread_.join();
    return true;
}

void StatusWorker::run() {
    while (is_running) {
        // Cleared before the pass, so a check_now during the pass is kept.
        run_once_event.clear();
        try {
            _perform_status_check();
        } catch (const std::exception& e) {
            log::error(std::string("Status check failed: ") + e.what(), log::trace_of(e));
        } catch (...) {
            log::error("Status check failed: unknown failure", log::trace_of_current_exception());
        }
        run_once_event.wait(_last_status == "working" ? intervals_.working_sleep : intervals_.sleep);
        if (wake_hook_) {
            wake_hook_();
        }
    }
    {
        std::lock_guard lock(done_mutex_);
        done_ = true;
    }
    done_cv_.notify_all();
}

void StatusWorker::_perform_status_check() {
    const Config config;
    const auto api_key = config.get_text({"whatsapp", "api_key"});
    const auto session = config.get_text({"whatsapp", "session"});
    const auto base_url = config.get_text({"whatsapp", "base_url"});

    if (const std::string missing = missing_settings(api_key, session, base_url); !missing.empty()) {
        log::warning("API Key, Session, or Base URL is not configured. Please set them in settings.");
        publish(SessionState::not_configured(missing));
        _last_status = "connecting";
        return;
    }

    // The worker logs the status call's failure itself: a refused key is
    // logged when it begins, not at every pass while it lasts.
    SessionCallOutcome outcome;
    outcome.quiet = true;
    const auto answer = get_status(api_key, session, base_url, &outcome);
    if (outcome.failure == GatewayFailure::key_refused) {
        publish(SessionState::key_refused(outcome.description));
        if (_last_status != "key_refused") {
            log::error("Error retrieving session status: " + outcome.description);
            log::warning(KEY_REFUSED_TEXT);
        }
        _last_status = "key_refused";
        return;
    }
    if (outcome.failure != GatewayFailure::none) {
        log::error("Error retrieving session status: " + outcome.description);
    }
    const std::string status = session_status_of(answer);
    log::info("WhatsApp Session Status: " + text::cut_for_log(status));

    if (status == "working") {
        _last_status = "working";
        publish(working_state());
        // Sends that waited for a working session go now.
        if (auto observer = road_observer()) {
            observer->session_working();
        }
    } else if (status == "scanqr" || status == "scan_qr_code") {
        if (const auto image = get_qr(api_key, session, base_url)) {
            publish(SessionState::pairing(*image));
            _last_status = "scanqr";
            log::info("QR code retrieved and sent for display.");
        } else {
            publish(SessionState::qr_missing());
            _last_status = "scan";
            log::warning("Failed to retrieve QR code from API.");
        }
    } else if (status == "starting") {
        publish(SessionState::connecting());
        _last_status = "starting";
        log::info("WhatsApp session is in 'starting' state.");
    } else if (status == "failed") {
        publish(SessionState::failed());
        _last_status = "failed";
        log::warning("WhatsApp session reported 'failed'. Attempting to log out and restart...");
        log::info("Logout attempt response: " + answer_for_log(logout(api_key, session, base_url)));
    } else {
        // What the status call's failure says of the cause; the start is
        // asked for all the same (a session the gateway does not know yet
        // may be made by it).
        const bool away =
            outcome.failure == GatewayFailure::unreachable || outcome.failure == GatewayFailure::outcome_unknown;
        if (away) {
            // Shown before the start, which may wait as long again.
            publish(SessionState::unreachable(
                shown_address(base_url), std::chrono::system_clock::now() + intervals_.sleep, outcome.description));
        }
        _last_status = "unknown";
        log::warning("Unexpected WhatsApp status: '" + text::cut_for_log(status) + "'. Attempting to start session...");
        const bool started = !is_empty_result(start_session(api_key, session, base_url));
        if (!started) {
            log::error("Failed to initiate new session.");
        } else {
            log::info("Attempted to start new session.");
        }
        if (!away) {
            // A session the gateway did not know and now starts is on its way.
            SessionState st = SessionState::connecting();
            if (outcome.status == 404 && !says_session_not_found(base_url, outcome.reason)) {
                st = SessionState::base_url_not_found(shown_address(base_url), outcome.description);
            } else if (outcome.status == 404 && !started) {
                st = SessionState::session_unknown(outcome.reason);
            }
            publish(std::move(st));
        }
    }
}

SessionState StatusWorker::working_state() {
    if (!watcher_.active || !watcher_.start) {
        return SessionState::working();
    }
    if (!watcher_.active()) {
        try {
            watcher_.start();
        } catch (...) {
            // The notifier did not start: nothing is watched.
            publish(SessionState::watching(0));
            throw;
        }
        // A watch list without an existing folder starts nothing (the
        // watcher said why), and nothing is said to have started.
        if (watcher_.active()) {
            log::info("File watcher started in background thread.");
        }
    }
    if (!watcher_.folders) {
        return SessionState::working();
    }
    return SessionState::watching(watcher_.active() ? watcher_.folders() : 0);
}

void StatusWorker::publish(SessionState st) {
    line_log_.note(status_summary_of(st));
    status_q.put(std::move(st));
}

}  // namespace brenvik
