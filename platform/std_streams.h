// The standard streams 0-2, which a launcher or a service may start the
// program without: files opened later must never take their place.
#pragma once

namespace brenvik::platform {

// Opens each standard stream that is closed on the null device. Call first
// thing in main.
void ensure_standard_streams();

}  // namespace brenvik::platform
