// The tray icon behind a small seam: the window describes the icon it wants
// and a host makes it. The system host uses QSystemTrayIcon; tests give their
// own host, since the offscreen platform has no tray.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brenvik::window {

struct TrayItem {
    QString text;
    std::function<void()> action;
};

struct TraySpec {
    QString name;
    QString title;  // shown as the tooltip
    QImage image;   // the logo at 200 by 60, or the drawn 64 by 64 square
    QIcon icon;     // what the tray shows: square, one picture per tray size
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

// The sizes a tray draws its icons at on the desktops Brenvik runs on.
inline constexpr int TRAY_ICON_SIZES[] = {16, 22, 24, 32, 48};

// The square mark at the left of a wide logo (a shape standing apart from the
// name that follows it), with a margin in the logo's background colour; none
// when the logo has no such shape.
std::optional<QImage> logo_mark(const QImage& logo);

// The tray icon: the mark resampled to each tray size, or, without a mark,
// the drawn square with its "B" drawn afresh at each size, so neither is
// squeezed or blurred by the tray.
QIcon square_tray_icon(const std::optional<QImage>& mark);

}  // namespace brenvik::window
