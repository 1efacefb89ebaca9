/*
 * Turns the session state the worker published into the status line, and logs that line when its
 * cause or next step changes. status_summary_of chooses by phase; the working and connecting
 * phases go on to helpers that look at the cause, the address and the folder count. Each summary
 * is built by line(), which also sets the cause key that StatusSummaryLog::note compares later.
 * The builders keep no state; only the log remembers the line it last wrote.
 */
#include "app/supervision/status_summary.h"

#include "app/base/log.h"

#include <QDateTime>

#include <vector>

namespace brenvik {
namespace {

constexpr char SAVE_STEP[] = "in Settings and press \"Save & Restart Watcher\".";
constexpr char BASE_URL_PLACE[] = "whatsapp \u2192 base_url in config.json";

// The cause key is copied from l.text, not from the parameter, whose content has been moved away
// by then. With the text as key, two lines of the same state and wording count as one cause; a
// caller whose text varies while the cause lasts sets its own key afterwards.
StatusSummary line(StatusState state, StatusKind kind, std::string text, std::string next_step = {}) {
    StatusSummary l;
    l.state = state;
    l.kind = kind;
    l.text = std::move(text);
    l.next_step = std::move(next_step);
    l.cause_key = l.text;
    return l;
}

// Local wall-clock time. The tick of system_clock differs between platforms, so the time is first
// brought to the milliseconds QDateTime takes.
std::string clock_text(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString("HH:mm:ss").toStdString();
}

// `missing`: "API key", "session" and "base URL", those missing, joined by ", ".
StatusSummary not_configured_line(const std::string& missing) {
    // Collected in this fixed order whatever the order in `missing`, so "base URL" is last when it
    // is there; items.back() below relies on that.
    std::vector<std::string> items;
    for (const char* item : {"API key", "session", "base URL"}) {
        if (missing.find(item) != std::string::npos) {
            items.emplace_back(item);
        }
    }
    // A text that names none of the three still gives a sentence with a subject, and items.back()
    // needs at least one item.
    if (items.empty()) {
        items.emplace_back("API key");
    }
    std::string named;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Three items give "the API key, the session and the base URL". The first item is tested
        // before the last, so a single one gets "the " and no "and".
        named += (i == 0 ? "the " : i + 1 == items.size() ? " and the " : ", the ") + items[i];
    }
    const bool base_url = items.back() == "base URL";
    // The base URL is left out of this count because it has a sentence of its own. With session
    // and base URL missing, two items give a count of 1: "Please enter it in Settings", then where
    // the base URL is set.
    const std::size_t in_settings = items.size() - (base_url ? 1 : 0);
    std::string next;
    if (in_settings > 0) {
        next = std::string(in_settings > 1 ? "Please enter them " : "Please enter it ") + SAVE_STEP;
    }
    if (base_url) {
        next += std::string(next.empty() ? "" : " ") + "The base URL is set in " + BASE_URL_PLACE +
                " and ends in \"/api/\".";
    }
    return line(StatusState::not_configured, StatusKind::needs_attention,
                "Brenvik is not set up: " + named + (items.size() > 1 ? " are" : " is") + " missing.", next);
}

StatusSummary connecting_line(const SessionState& st) {
    switch (st.cause) {
        case SessionCause::key_refused:
            return line(StatusState::key_refused, StatusKind::needs_attention, "The gateway refused the API key.",
                        "Please check the API Key in Settings.");
        case SessionCause::not_configured:
            return not_configured_line(st.cause_detail);
        case SessionCause::session_unknown:
            return line(StatusState::session_unknown, StatusKind::needs_attention,
                        "The gateway does not know the session name" +
                            (st.cause_detail.empty() ? std::string(".") : " (" + st.cause_detail + ")."),
                        "Please check the Session in Settings.");
        case SessionCause::unreachable: {
            StatusSummary l = line(StatusState::unreachable, StatusKind::failed,
                                   "The gateway at " + st.address + " cannot be reached" +
                                       (st.cause_detail.empty() ? std::string(".") : " (" + st.cause_detail + ")."),
                                   st.next_try ? "Next try at " + clock_text(*st.next_try) + "." : std::string());
            // Replaces the text as key, so a new detail is no new cause, while another address is.
            l.cause_key = st.address;
            return l;
        }
        case SessionCause::base_url_not_found:
            return line(StatusState::base_url_not_found, StatusKind::needs_attention,
                        "The gateway answered 404 (not found) below the base URL " + st.address + ".",
                        std::string("The base URL must end in \"/api/\": please check ") + BASE_URL_PLACE + ".");
        // These causes add nothing to the connecting line; a missing folder is told by
        // working_line, once the session works.
        case SessionCause::none:
        case SessionCause::no_watched_folder:
            break;
    }
    return line(StatusState::connecting, StatusKind::waiting, "Connecting to WhatsApp\u2026");
}

StatusSummary working_line(const SessionState& st) {
    // An absent count means unknown, not zero: it gives the watching line without a folder
    // sentence, while a known 0 asks for a folder.
    if (st.cause == SessionCause::no_watched_folder || (st.watched_folders && *st.watched_folders <= 0)) {
        return line(StatusState::no_watched_folder, StatusKind::needs_attention,
                    "Connected to WhatsApp, but no watched folder exists.",
                    std::string("Please add an existing folder ") + SAVE_STEP);
    }
    StatusSummary l = line(StatusState::watching, StatusKind::working,
                           "You are connected to WhatsApp and the file watcher is active.");
    if (st.watched_folders) {
        l.folders = *st.watched_folders;
        l.next_step = "Watching " + std::to_string(l.folders) + (l.folders == 1 ? " folder." : " folders.");
    }
    return l;
}

}  // namespace

std::string StatusSummary::whole() const {
    return next_step.empty() ? text : text + " " + next_step;
}

StatusSummary status_summary_of(const SessionState& st) {
    switch (st.phase) {
        case SessionPhase::working:
            return working_line(st);
        case SessionPhase::pairing:
            return line(StatusState::pairing, StatusKind::needs_attention,
                        "Please scan the QR code to connect to WhatsApp.");
        case SessionPhase::qr_missing:
            return line(StatusState::qr_missing, StatusKind::waiting,
                        "Failed to retrieve QR code. Retrying in 5 seconds...");
        case SessionPhase::failed:
            return line(StatusState::session_failed, StatusKind::failed,
                        "WhatsApp session failed. Attempting to log out and restart\u2026");
        case SessionPhase::connecting:
            return connecting_line(st);
    }
    return connecting_line(st);
}

StatusSummary initial_status_summary() {
    return line(StatusState::initializing, StatusKind::waiting, "Initializing\u2026");
}

const char* status_state_name(StatusState state) {
    switch (state) {
        case StatusState::initializing:
            return "initializing";
        case StatusState::not_configured:
            return "not_configured";
        case StatusState::key_refused:
            return "key_refused";
        case StatusState::session_unknown:
            return "session_unknown";
        case StatusState::unreachable:
            return "unreachable";
        case StatusState::base_url_not_found:
            return "base_url_not_found";
        case StatusState::connecting:
            return "connecting";
        case StatusState::pairing:
            return "pairing";
        case StatusState::qr_missing:
            return "qr_missing";
        case StatusState::session_failed:
            return "session_failed";
        case StatusState::no_watched_folder:
            return "no_watched_folder";
        case StatusState::watching:
            return "watching";
    }
    return "connecting";
}

// The first call logs in any case, since any_ is still false. After that a line is skipped when
// cause and next step are unchanged: going from 2 to 3 watched folders keeps the cause but changes
// the next step, so it is logged again.
bool StatusSummaryLog::note(const StatusSummary& l) {
    // The next try's time changes at every pass while the gateway is away.
    if (any_ && l.same_cause(last_) && (l.state == StatusState::unreachable || l.next_step == last_.next_step)) {
        return false;
    }
    any_ = true;
    // Only a logged line is remembered, and only the latest: unreachable, connecting, unreachable
    // makes three records.
    last_ = l;
    const std::string message = "Status: " + l.whole();
    switch (l.kind) {
        case StatusKind::working:
        case StatusKind::waiting:
            log::info(message);
            break;
        case StatusKind::needs_attention:
            log::warning(message);
            break;
        case StatusKind::failed:
            log::error(message);
            break;
    }
    return true;
}

}  // namespace brenvik
