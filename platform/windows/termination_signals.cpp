// Windows requests to end the program, all handed to the GUI thread as a
// queued call so that quitting takes the normal path:
//  - Console events (when started from a console): Ctrl+C, Ctrl+Break and the
//    console window being closed. The system calls the handler on a thread of
//    its own; for a closing console it ends the process once the handler
//    returns, so that handler waits and leaves the end to the orderly quit.
//  - The end of the Windows session, as messages to our top-level windows:
//    WM_QUERYENDSESSION is answered "yes" and starts the quit; WM_ENDSESSION
//    is the last moment before the system ends the process, so a quit still
//    queued runs there and then, on the GUI thread inside the message.
//  - WM_CLOSE to a window that is not visible (taskkill or an installer
//    closing the program while it sits in the tray): no person pressed a
//    close box that is not on screen, so it is a request to end. A WM_CLOSE to
//    the visible window is left to Qt, which makes it the window's close
//    request and so follows the window's closing rule (the question while
//    folders are watched), the same as the close box or Alt+F4.
// The filter uses Qt Core only; the core library links no widgets.
#include "platform/termination_signals.h"

#include "platform/windows/win32.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <memory>
#include <mutex>

namespace brenvik::platform {
namespace {

// How long the console-close handler holds the system off; it ends the
// process after about five seconds whatever we return.
constexpr DWORD kConsoleCloseWaitMs = 10000;

struct State {
    std::mutex mutex;
    bool captured = false;
    int remembered = 0;  // requests before a handler exists
    QObject* context = nullptr;
    std::shared_ptr<const std::function<void()>> on_request;
    QAbstractNativeEventFilter* filter = nullptr;
};

State& state() {
    static State* s = new State;  // never destroyed: the console thread may use it during exit
    return *s;
}

void post_locked(State& s) {
    auto on_request = s.on_request;
    QMetaObject::invokeMethod(
        s.context, [on_request] { (*on_request)(); }, Qt::QueuedConnection);
}

// From any thread.
void request_termination() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.context == nullptr) {
        ++s.remembered;
        return;
    }
    post_locked(s);
}

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request_termination();
            return TRUE;
        case CTRL_CLOSE_EVENT:
            request_termination();
            ::Sleep(kConsoleCloseWaitMs);
            return TRUE;
        default:
            return FALSE;  // logoff and shutdown reach a GUI program as window messages
    }
}

class SessionEndFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG" && type != "windows_dispatcher_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        // The dispatcher's messages come without a place for a result.
        const auto answer = [result](qintptr value) {
            if (result != nullptr) {
                *result = value;
            }
            return true;
        };
        switch (msg->message) {
            case WM_QUERYENDSESSION:
                request_termination();
                return answer(TRUE);
            case WM_ENDSESSION:
                if (msg->wParam) {
                    request_termination();
                    run_queued_requests();
                }
                return answer(0);
            case WM_CLOSE:
                if (::IsWindowVisible(msg->hwnd)) {
                    return false;
                }
                request_termination();
                return answer(0);
            default:
                return false;
        }
    }

private:
    static void run_queued_requests() {
        QObject* context = nullptr;
        {
            State& s = state();
            std::lock_guard lock(s.mutex);
            context = s.context;
        }
        if (context != nullptr) {
            QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
        }
    }
};

}  // namespace

void capture_termination_requests() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captured) {
        return;
    }
    s.captured = true;
    // Fails harmlessly when there is no console: there are no console events then.
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void install_termination_handler(QObject* context, std::function<void()> on_request) {
    capture_termination_requests();
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto* app = QCoreApplication::instance(); app != nullptr && s.filter == nullptr) {
        s.filter = new SessionEndFilter;  // lives as long as the application
        app->installNativeEventFilter(s.filter);
    }
    s.context = context;
    s.on_request = std::make_shared<const std::function<void()>>(std::move(on_request));
    // One call serves every request remembered so far, as one wake-up does on Linux.
    if (s.remembered > 0) {
        s.remembered = 0;
        post_locked(s);
    }
}

}  // namespace brenvik::platform
