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

struct SessionState {
    SessionPhase phase = SessionPhase::connecting;
    // The pairing code as the gateway gave it; set only for `pairing`.
    QImage qr;
    // Why the session is in this state, when there is more to say; empty for now.
    std::string cause;

    static SessionState connecting() { return {SessionPhase::connecting, {}, {}}; }
    static SessionState working() { return {SessionPhase::working, {}, {}}; }
    static SessionState pairing(QImage code) { return {SessionPhase::pairing, std::move(code), {}}; }
    static SessionState qr_missing() { return {SessionPhase::qr_missing, {}, {}}; }
    static SessionState failed() { return {SessionPhase::failed, {}, {}}; }
};

// The phase's word as the log lines name it: "connecting", "working", "qr",
// "scan", "failed".
const char* phase_name(SessionPhase phase);

using StatusQueue = ConcurrentQueue<SessionState>;

}  // namespace brenvik
