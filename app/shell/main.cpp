// Brenvik's entry: no command-line arguments; see startup.h.
#include "app/shell/startup.h"
#include "platform/std_streams.h"
#include "platform/termination_signals.h"

int main(int argc, char** argv) {
    // Before anything opens a file: closed standard streams get the null
    // device, and a request to end the program is remembered from here on
    // (its pair of sockets must not take descriptors 0-2 either).
    brenvik::platform::ensure_standard_streams();
    brenvik::platform::capture_termination_requests();
    return brenvik::run_application(argc, argv);
}
