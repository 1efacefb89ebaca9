// Brenvik's entry: no command-line arguments; see startup.h.
#include "app/shell/startup.h"
#include "platform/std_streams.h"
#include "platform/termination_signals.h"

#include <QByteArray>
#include <QtGlobal>

int main(int argc, char** argv) {
    // Before anything opens a file: closed standard streams get the null
    // device, and a request to end the program is remembered from here on
    // (its pair of sockets must not take descriptors 0-2 either).
    brenvik::platform::ensure_standard_streams();
    brenvik::platform::capture_termination_requests();
    // Qt's regular expressions keep a JIT stack per thread in a thread_local
    // that is freed when the thread ends. With the MinGW runtime that
    // destructor faults when one of our own threads ends (the notifier's,
    // after a file's MIME type was looked up), which crashed the quit (see
    // guess_mime_type in app/gateway/data_url.cpp).
    // Matching without the JIT is plenty for MIME globs and the History
    // window's filters; set here, before anything compiles a pattern, so
    // every platform runs alike.
    qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
    return brenvik::run_application(argc, argv);
}
