// Windows requests to end the program reach the handler on the GUI thread.
// The messages go to a plain top-level window of this thread and pass through
// Qt's event dispatcher, where the native event filter sees them, as it sees
// those of the program's own windows.
#include "platform/termination_signals.h"
#include "platform/windows/win32.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace brenvik::testing {
namespace {

LRESULT CALLBACK plain_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return ::DefWindowProcW(window, message, w, l);
}

// A top-level window where the system has a display; otherwise (Wine
// without one) a message-only window, which can never be visible.
HWND create_top_level_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"BrenvikTerminationTest";
    ::RegisterClassW(&window_class);
    HWND window = ::CreateWindowExW(0, L"BrenvikTerminationTest", L"Brenvik", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                    nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) {
        window = ::CreateWindowExW(0, L"BrenvikTerminationTest", L"Brenvik", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   window_class.hInstance, nullptr);
    }
    return window;
}

// Runs the event loop until `done` holds or a generous limit passes.
template <typename Done>
bool process_events_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

class TerminationWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "termination_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        platform::install_termination_handler(app_, [] {
            EXPECT_EQ(std::this_thread::get_id(), gui_thread_);
            ++requests_;
        });
    }
    void SetUp() override {
        requests_ = 0;
        window_ = create_top_level_window();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        if (::IsWindow(window_)) {
            ::DestroyWindow(window_);
        }
    }

    static QCoreApplication* app_;
    static inline std::thread::id gui_thread_ = std::this_thread::get_id();
    static inline int requests_ = 0;
    HWND window_ = nullptr;
};
QCoreApplication* TerminationWindows::app_ = nullptr;

TEST_F(TerminationWindows, the_end_of_the_session_asks_the_program_to_end_once_per_message) {
    ::PostMessageW(window_, WM_QUERYENDSESSION, 0, 0);
    EXPECT_TRUE(process_events_until([] { return requests_ == 1; }));
    ::PostMessageW(window_, WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(process_events_until([] { return requests_ == 2; }));
    // A session end that was called off is no request.
    ::PostMessageW(window_, WM_ENDSESSION, FALSE, 0);
    ::PostMessageW(window_, WM_QUERYENDSESSION, 0, 0);
    EXPECT_TRUE(process_events_until([] { return requests_ == 3; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(requests_, 3);
}

TEST_F(TerminationWindows, close_of_a_hidden_window_is_a_request_and_of_a_visible_one_is_left_to_the_window) {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(process_events_until([] { return requests_ == 1; }));
    EXPECT_TRUE(::IsWindow(window_)) << "the request must not also close the window";

    ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    if (!::IsWindowVisible(window_)) {
        GTEST_SKIP() << "windows cannot be shown here";
    }
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    // The window's own handling (here DefWindowProc) closes it: no request.
    EXPECT_TRUE(process_events_until([this] { return !::IsWindow(window_); }));
    EXPECT_EQ(requests_, 1);
}

}  // namespace
}  // namespace brenvik::testing
