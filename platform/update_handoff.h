// How this system takes a newer release of the program.
#pragma once

namespace brenvik::platform {

// True where the program downloads, verifies and starts the newer installer
// itself (Windows); false where packages come from the system's package
// manager and the update check only points at the download page (Linux).
bool runs_downloaded_installers();

}  // namespace brenvik::platform
