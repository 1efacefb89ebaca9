// The tray icon of the window library on the desktop's real tray, told by
// the notification policy: two failed sends while out of view become one
// message through QSystemTrayIcon::showMessage. Prints what it did; the
// script around it reads what the notification service received.
#include "app/core/notification_policy.h"
#include "app/window/tray.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace brenvik;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brenvik");
    const window::TrayHost host = window::system_tray_host();
    if (!host.available()) {
        std::printf("no system tray\n");
        return 2;
    }
    window::TraySpec spec;
    spec.name = "Brenvik";
    spec.title = "Brenvik Watcher";
    spec.image = window::default_tray_image();
    spec.icon = window::badged_tray_icon(std::nullopt, window::TrayBadge::failed_sends);
    std::unique_ptr<window::TrayIcon> icon = host.create(spec);

    core::NotificationTimings timings;
    timings.burst = std::chrono::milliseconds(200);
    core::NotificationPolicy policy(
        [&icon](const core::Notification& n) {
            icon->show_message(QString::fromStdString(n.title), QString::fromStdString(n.text));
            std::printf("shown: %s\n", n.title.c_str());
            std::fflush(stdout);
        },
        timings);
    policy.set_window_in_view(false);
    QTimer::singleShot(500, [&policy] {
        policy.post(notices::NoticeKind::sends_failed, 1);
        policy.post(notices::NoticeKind::sends_failed, 1);
    });
    QTimer::singleShot(900, [&policy] { policy.poll(); });
    QTimer::singleShot(2500, [] { QCoreApplication::exit(0); });
    const int status = QApplication::exec();
    icon->stop();
    return status;
}
