// The platform's requests to end the program (Linux: SIGTERM and SIGINT),
// delivered on the GUI thread so that quitting takes the normal path.
#pragma once

#include <functional>

class QObject;

namespace brenvik::platform {

// Starts catching the platform's requests to end the program and remembers
// them until a handler is installed. Call first thing in main, before any
// other work, so that a request at any moment ends the program in order.
// Calling it again does nothing.
void capture_termination_requests();

// Calls `on_request` on the thread that owns `context` (the GUI thread) each
// time the platform asks the program to end, first for any request
// remembered since capture_termination_requests(). Call once, after the
// application object exists; it captures requests itself if nothing has yet.
void install_termination_handler(QObject* context, std::function<void()> on_request);

}  // namespace brenvik::platform
