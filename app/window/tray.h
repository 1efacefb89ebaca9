// The tray icon behind a small seam: the window describes the icon it wants
// and a host makes it. The system host uses QSystemTrayIcon; tests give their
// own host, since the offscreen platform has no tray.
#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace brenvik::window {

struct TrayItem {
    QString text;
    std::function<void()> action;
};

struct TraySpec {
    QString name;
    QString title;  // shown as the tooltip
    QImage image;
    std::vector<TrayItem> items;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Removes the icon from the tray; the object may be dropped afterwards.
    virtual void stop() = 0;
    // Changes the tooltip of an icon already shown.
    virtual void set_title(const QString& title) { (void)title; }
};

struct TrayHost {
    std::function<bool()> available;
    std::function<std::unique_ptr<TrayIcon>(const TraySpec&)> create;
};

// The desktop's system tray (QSystemTrayIcon).
TrayHost system_tray_host();

// The tray image drawn when there is no logo: a white 64 by 64 square with a
// black "B" placed by the measured size of its glyph.
QImage default_tray_image();

}  // namespace brenvik::window
