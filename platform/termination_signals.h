// The platform's requests to end the program (Linux: SIGTERM and SIGINT),
// delivered on the GUI thread so that quitting takes the normal path.
#pragma once

#include <functional>

class QObject;

namespace brenvik::platform {

// Calls `on_request` on the thread that owns `context` (the GUI thread) each
// time the platform asks the program to end. Call once, after the
// application object exists.
void install_termination_handler(QObject* context, std::function<void()> on_request);

}  // namespace brenvik::platform
