// What the status worker tells the window after each pass: the state of the
// gateway session, the pairing code when there is one to scan, and a cause
// the window may show along with the state.
#pragma once

#include "util/concurrent_queue.h"

#include <QImage>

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
    key_refused,  // the gateway refuses the API key (401/403): only a new key in Settings helps
};

struct SessionState {
    SessionPhase phase = SessionPhase::connecting;
    // The pairing code as the gateway gave it; set only for `pairing`.
    QImage qr;
    SessionCause cause = SessionCause::none;
    // The failure behind `cause` as the log has it (with the gateway's
    // reason); empty without a cause.
    std::string cause_detail;

    static SessionState connecting() { return {SessionPhase::connecting, {}, {}, {}}; }
    static SessionState working() { return {SessionPhase::working, {}, {}, {}}; }
    static SessionState pairing(QImage code) { return {SessionPhase::pairing, std::move(code), {}, {}}; }
    static SessionState qr_missing() { return {SessionPhase::qr_missing, {}, {}, {}}; }
    static SessionState failed() { return {SessionPhase::failed, {}, {}, {}}; }
    // Waiting for a key the gateway takes; nothing goes on until it is changed.
    static SessionState key_refused(std::string detail) {
        return {SessionPhase::connecting, {}, SessionCause::key_refused, std::move(detail)};
    }
};

// What the status panel says for a refused key, with the next step.
inline constexpr char KEY_REFUSED_TEXT[] = "The gateway refused the API key. Please check the API Key in Settings.";

// The phase's word as the log lines name it: "connecting", "working", "qr",
// "scan", "failed".
const char* phase_name(SessionPhase phase);

using StatusQueue = ConcurrentQueue<SessionState>;

}  // namespace brenvik
