// The application object and the event loop of the core's tests (no widgets).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <functional>

namespace brenvik::testing {

inline QCoreApplication& core_app() {
    if (QCoreApplication::instance()) {
        return *QCoreApplication::instance();
    }
    static int argc = 1;
    static char name[] = "core_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs this thread's events until `done` holds or `limit` passes.
inline bool run_events_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace brenvik::testing
