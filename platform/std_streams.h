// The standard input, output and error of the process, as the program's own
// output relies on them.
#pragma once

namespace brenvik::platform {

// Opens each standard stream that the starting program left closed onto the
// null device, so that no file opened later takes its place and receives
// what is meant for it. Call first thing in main.
void ensure_standard_streams();

}  // namespace brenvik::platform
