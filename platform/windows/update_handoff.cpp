// Windows: the signed installer is downloaded, verified and started.
#include "platform/update_handoff.h"

namespace brenvik::platform {

bool runs_downloaded_installers() {
    return true;
}

}  // namespace brenvik::platform
