/*
 * Maps a session phase to its log word; pairing gives "qr", qr_missing gives "scan", and a value
 * outside the enum falls back to "connecting".
 */
#include "app/supervision/session_state.h"

namespace brenvik {

const char* phase_name(SessionPhase phase) {
    switch (phase) {
        case SessionPhase::connecting:
            return "connecting";
        case SessionPhase::working:
            return "working";
        case SessionPhase::pairing:
            return "qr";
        case SessionPhase::qr_missing:
            return "scan";
        case SessionPhase::failed:
            return "failed";
    }
    return "connecting";
}

}  // namespace brenvik
