// The status line: one line that says where Brenvik stands: the cause of the session's
// state and the next step, made from what the status worker published. The
// status panel, the tray's tooltip and badge and the closing question all
// show this line, so they never disagree. GUI-free.
#pragma once

#include "app/supervision/session_state.h"

#include <string>

namespace brenvik {

// Which of the states the line is in; each has its own text.
enum class StatusState {
    initializing,        // no pass has reported yet
    not_configured,      // API key, session or base URL missing: nothing is asked of the gateway
    key_refused,         // the gateway refuses the API key
    session_unknown,     // the gateway does not know the session name
    unreachable,         // the gateway gives no answer
    base_url_not_found,  // the gateway answers 404 below the base URL
    connecting,          // the session is starting or in a state of its own: it goes on by itself
    pairing,             // the QR code waits to be scanned
    qr_missing,          // the QR code could not be fetched; it is asked for again
    session_failed,      // the session failed; the worker logs it out and starts it again
    no_watched_folder,   // connected, but no watched folder exists
    watching,            // connected and watching folders
};

// What the state asks of the person, for a badge or a colour:
enum class StatusKind {
    working,          // connected and watching
    waiting,          // on its way by itself (starting, connecting, retrying)
    needs_attention,  // only the person can move it on: settings, a QR scan, a folder
    failed,           // it does not work and Brenvik keeps trying: the gateway, a failed session
};

struct StatusSummary {
    StatusState state = StatusState::initializing;
    StatusKind kind = StatusKind::waiting;
    // The cause, as one sentence or more ("The gateway refused the API key.").
    std::string text;
    // What to do or what happens next; may be empty.
    std::string next_step;
    // The folders watched, for `watching` (0 when unknown).
    int folders = 0;
    // What stays the same while the cause lasts: the text, or for
    // `unreachable` the address alone (the client's account of a failed
    // connection names the milliseconds it took).
    std::string cause_key;

    // text and next_step on one line, a blank between them.
    std::string whole() const;
    // The same state and cause; the next try's time may differ.
    bool same_cause(const StatusSummary& other) const { return state == other.state && cause_key == other.cause_key; }
};

// The line for a state the worker published.
StatusSummary status_summary_of(const SessionState& st);
// The line before the first pass: "Initializing…".
StatusSummary initial_status_summary();

// The state's word for logs and tests: "not_configured", "watching", ...
const char* status_state_name(StatusState state);

// The line's log record: "Status: " + whole(), at INFO while working or
// waiting, WARNING when it needs attention, ERROR when failed. Nothing when
// the line has the same cause as the one noted before, so a state that lasts
// is logged once, when it begins. Not thread-safe: one per producer.
class StatusSummaryLog {
public:
    // Returns true when the line was logged.
    bool note(const StatusSummary& line);

private:
    bool any_ = false;
    StatusSummary last_;
};

}  // namespace brenvik
