// Linux: the .deb is upgraded through apt or from the download page; a running
// program never installs a package itself.
#include "platform/update_handoff.h"

namespace brenvik::platform {

bool runs_downloaded_installers() {
    return false;
}

}  // namespace brenvik::platform
