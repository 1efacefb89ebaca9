// The program's start-up order and the hand-over to the GUI event loop.
#pragma once

namespace brenvik {

// Returns the process's exit status.
int run_application(int argc, char** argv);

}  // namespace brenvik
