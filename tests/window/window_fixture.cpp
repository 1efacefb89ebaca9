#include "tests/window/window_fixture.h"

#include "app/base/log.h"
#include "app/dispatch/folder_watcher.h"
#include "platform/autostart.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

namespace brenvik::testing {

QApplication& test_app() {
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *running;
    }
    // The offscreen platform's own screen is 800 by 800, smaller than the
    // window; the tests run on a desktop of the common 1920 by 1080 instead.
#ifdef BRENVIK_OFFSCREEN_DESKTOP
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + BRENVIK_OFFSCREEN_DESKTOP);
    }
#endif
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

namespace {
class RecordedIcon final : public window::TrayIcon {
public:
    explicit RecordedIcon(RecordingTrayHost& host) : host_(host), running_(host.running) { ++running_; }
    ~RecordedIcon() override { stop(); }
    void set_title(const QString& title) override { host_.titles.push_back(title); }
    void stop() override {
        if (!stopped_) {
            stopped_ = true;
            --running_;
        }
    }
    void set_icon(const QIcon& icon) override { host_.icons.push_back(icon); }
    void show_message(const QString& title, const QString& text) override { host_.messages.push_back({title, text}); }

private:
    RecordingTrayHost& host_;
    int& running_;
    bool stopped_ = false;
};
}  // namespace

window::TrayHost RecordingTrayHost::host() {
    return window::TrayHost{
        .available = [this] { return available; },
        .create = [this](const window::TraySpec& spec) -> std::unique_ptr<window::TrayIcon> {
            created.push_back(spec);
            return std::make_unique<RecordedIcon>(*this);
        },
    };
}

void RecordingTrayHost::trigger(const QString& item) {
    ASSERT_FALSE(created.empty());
    for (const auto& entry : created.back().items) {
        if (entry.text == item) {
            entry.action();
            return;
        }
    }
    FAIL() << "no tray item " << item.toStdString();
}

void WindowTest::SetUp() {
    test_app();
    // The cases run on the windows platform plugin need the Wine prefix's
    // Xvfb screen (tools/windows/wine-run). A Wine desktop made without a
    // working display falls back to Wine's null driver: a made-up screen,
    // no pointer and no window frames, on which pointer and frame checks
    // fail for reasons of the test machine, not of Brenvik.
    if (QGuiApplication::platformName() == QLatin1String("windows")) {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const QByteArray display = qgetenv("DISPLAY");
        ASSERT_TRUE(screen.width() >= 1600 && screen.height() >= 900)
            << "not on the Wine prefix's X display (DISPLAY=" << display.toStdString() << ", screen "
            << screen.width() << "x" << screen.height() << "): Wine's desktop runs on its null driver";
    }
    // The log queue outlives each window: a line an earlier case queued
    // after its window took the last ones must not reach this case's log.
    while (log::log_q().get_nowait()) {
    }
    window::MessageBoxes::reset_for_tests();
    window::MessageBoxes::set_unattended(true);
#ifdef _WIN32
    platform::autostart::override_location(std::filesystem::path(autostart_key_.run()));
#else
    platform::autostart::override_location(autostart_.path() / "autostart");
#endif
    // No test reaches a gateway by accident: a closed port on loopback.
    set_config({"whatsapp", "base_url"}, "http://127.0.0.1:9/api/");
    set_config({"gui", "logo_path"}, "");
    set_config({"directory", "watch_directories"}, "");
}

void WindowTest::TearDown() {
    if (window_) {
        window_.reset();
    }
    stop_watch_directory();
    window::MessageBoxes::reset_for_tests();
    platform::autostart::override_location(std::nullopt);
}

window::WindowOptions WindowTest::options() {
    window::WindowOptions o;
    o.timings.spinner = std::chrono::milliseconds(40);
    o.core.update_delay = std::chrono::milliseconds(600000);
    o.core.worker_intervals.sleep = std::chrono::milliseconds(60000);
    o.core.worker_intervals.working_sleep = std::chrono::milliseconds(60000);
    o.tray_host = tray_.host();
    o.core.start_update_check = [this](bool silent) { update_checks_.push_back(silent); };
    o.open_folder = [this](const QString& folder) {
        opened_folders_.push_back(folder);
        return true;
    };
    o.core.run_status_worker = false;
    return o;
}

window::MainWindow& WindowTest::make_window() {
    return make_window(options());
}

window::MainWindow& WindowTest::make_window(window::WindowOptions opts) {
    window_ = std::make_unique<window::MainWindow>(std::move(opts));
    window_->show();
    return *window_;
}

std::vector<std::string> WindowTest::live_log() {
    window_->process_log_queue();
    auto* text = window_->findChild<QPlainTextEdit*>("log_text");
    std::vector<std::string> lines;
    const QStringList all = text->toPlainText().split('\n');
    for (const QString& line : all) {
        lines.push_back(line.toStdString());
    }
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

int WindowTest::live_log_index(const std::string& line) {
    const auto lines = live_log();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool WindowTest::live_log_has(const std::string& line) {
    return live_log_index(line) >= 0;
}

RunningWatcher::RunningWatcher(const WatcherTimings& timings) {
    Config().set({"directory", "watch_directories"}, folder_.path().string());
    start_watch_directory(timings);
    EXPECT_TRUE(watcher_active());
}

RunningWatcher::~RunningWatcher() {
    stop_watch_directory();
}

std::string png_base64(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

}  // namespace brenvik::testing
