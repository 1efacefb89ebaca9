// Shared set-up for the window tests: one QApplication per process, a data
// folder of its own, scripted boxes, a tray host that records, and short
// timings.
#pragma once

#include "app/dispatch/folder_watcher.h"
#include "app/window/main_window.h"
#include "app/window/message_boxes.h"
#include "configuration/config.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/support/windows_scratch_registry.h"
#endif

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << "x" << s.height();
}

namespace brenvik::testing {

QApplication& test_app();

// Records every icon it makes; the test triggers their menu items.
class RecordingTrayHost {
public:
    bool available = true;
    std::vector<window::TraySpec> created;
    int running = 0;
    // What the icons were told after they were made.
    struct Message {
        QString title;
        QString text;
    };
    std::vector<Message> messages;
    std::vector<QIcon> icons;
    // Each tooltip set on an icon already shown.
    std::vector<QString> titles;

    window::TrayHost host();
    // Runs the item with this text of the last icon made.
    void trigger(const QString& item);
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static void set_config(std::initializer_list<std::string_view> keys, Json value) { Config().set(keys, value); }

    window::WindowOptions options();
    window::MainWindow& make_window();
    window::MainWindow& make_window(window::WindowOptions opts);

    // The live log after the window took everything queued, one entry per line.
    std::vector<std::string> live_log();
    bool live_log_has(const std::string& line);
    int live_log_index(const std::string& line);

    template <typename T>
    T* child(const char* name) {
        T* widget = window_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::vector<window::RaisedBox> boxes() { return window::MessageBoxes::take_raised(); }

    ScopedDataFolder data_;
    // The start at log-in goes to a folder (Windows: a registry key) of the
    // test's own, never the user's.
    TempDir autostart_;
#ifdef _WIN32
    ScratchRegistryKey autostart_key_;
#endif
    RecordingTrayHost tray_;
    std::vector<bool> update_checks_;
    std::vector<QString> opened_folders_;
    std::unique_ptr<window::MainWindow> window_;
};

// A watch folder with the watcher running on it.
class RunningWatcher {
public:
    explicit RunningWatcher(const WatcherTimings& timings = {});
    ~RunningWatcher();
    const TempDir& folder() const { return folder_; }

private:
    TempDir folder_;
};

// The PNG bytes of `image` in base64.
std::string png_base64(const QImage& image);

}  // namespace brenvik::testing
