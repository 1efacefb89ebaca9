// What the status worker tells the window after each pass: the state of the
// gateway session, the pairing code when there is one to scan, and a cause
// the window may show along with the state.
#pragma once

#include "util/concurrent_queue.h"

#include <QImage>

#include <chrono>
#include <optional>
#include <string>

namespace brenvik {

enum class SessionPhase {
    connecting,  // not configured, starting, or a state the worker does not know
    working,     // connected: the folder watcher runs
    pairing,     // waiting for the QR code in `qr` to be scanned
    qr_missing,  // waiting for a QR code the gateway did not give
    failed,      // the session failed; the worker logs it out
};

// Why the session is in its phase, when there is more to say than the phase.
enum class SessionCause {
    none,
    key_refused,         // the gateway refuses the API key (401/403): only a new key in Settings helps
    not_configured,      // no gateway call: `cause_detail` names what is missing ("API key", ...)
    session_unknown,     // the gateway does not know the session name; `cause_detail` is its reason
    unreachable,         // no answer from the gateway at `address`; the next pass at `next_try`
    base_url_not_found,  // the gateway answers 404 below the base URL `address`
    no_watched_folder,   // working, but the watcher watches no folder: none of the listed exists
};

struct SessionState {
    SessionPhase phase = SessionPhase::connecting;
    // The pairing code as the gateway gave it; set only for `pairing`.
    QImage qr;
    SessionCause cause = SessionCause::none;
    // The failure behind `cause` as the log has it (with the gateway's
    // reason); empty without a cause.
    std::string cause_detail;
    // The gateway's address as it may be shown (no user or password), for
    // `unreachable` and `base_url_not_found`.
    std::string address;
    // When the worker's next pass runs, for `unreachable`.
    std::optional<std::chrono::system_clock::time_point> next_try;
    // The folders the watcher watches, for `working`; unknown when the worker
    // has no watcher to ask.
    std::optional<int> watched_folders;

    static SessionState connecting() { return with(SessionPhase::connecting); }
    static SessionState working() { return with(SessionPhase::working); }
    static SessionState pairing(QImage code) {
        SessionState st = with(SessionPhase::pairing);
        st.qr = std::move(code);
        return st;
    }
    static SessionState qr_missing() { return with(SessionPhase::qr_missing); }
    static SessionState failed() { return with(SessionPhase::failed); }
    // Waiting for a key the gateway takes; nothing goes on until it is changed.
    static SessionState key_refused(std::string detail) {
        return with(SessionPhase::connecting, SessionCause::key_refused, std::move(detail));
    }
    // `missing`: what is not set, as "API key", "session" and "base URL"
    // joined by ", ".
    static SessionState not_configured(std::string missing) {
        return with(SessionPhase::connecting, SessionCause::not_configured, std::move(missing));
    }
    static SessionState session_unknown(std::string reason) {
        return with(SessionPhase::connecting, SessionCause::session_unknown, std::move(reason));
    }
    static SessionState unreachable(std::string address, std::chrono::system_clock::time_point next,
                                    std::string detail) {
        SessionState st = with(SessionPhase::connecting, SessionCause::unreachable, std::move(detail));
        st.address = std::move(address);
        st.next_try = next;
        return st;
    }
    static SessionState base_url_not_found(std::string address, std::string detail) {
        SessionState st = with(SessionPhase::connecting, SessionCause::base_url_not_found, std::move(detail));
        st.address = std::move(address);
        return st;
    }
    // Working, and the watcher watches `folders` folders (none: no_watched_folder).
    static SessionState watching(int folders) {
        SessionState st =
            with(SessionPhase::working, folders > 0 ? SessionCause::none : SessionCause::no_watched_folder);
        st.watched_folders = folders;
        return st;
    }

private:
    static SessionState with(SessionPhase phase, SessionCause cause = SessionCause::none, std::string detail = {}) {
        SessionState st;
        st.phase = phase;
        st.cause = cause;
        st.cause_detail = std::move(detail);
        return st;
    }
};

// What the status panel says for a refused key, with the next step.
inline constexpr char KEY_REFUSED_TEXT[] = "The gateway refused the API key. Please check the API Key in Settings.";

// The phase's word as the log lines name it: "connecting", "working", "qr",
// "scan", "failed".
const char* phase_name(SessionPhase phase);

using StatusQueue = ConcurrentQueue<SessionState>;

}  // namespace brenvik
