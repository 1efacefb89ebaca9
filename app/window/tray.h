// The tray icon behind a small seam: the window describes the icon it wants
// and a host makes it. The system host uses QSystemTrayIcon; tests give their
// own host, since the offscreen platform has no tray.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRect>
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
    // A click (Linux) or double-click (Windows) on the icon.
    std::function<void()> restore;
    // A click on the latest message.
    std::function<void()> message_clicked;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Removes the icon from the tray; the object may be dropped afterwards.
    virtual void stop() = 0;
    // Changes the tooltip of an icon already shown.
    virtual void set_title(const QString& title) { (void)title; }
    // Changes the picture of an icon already shown (its state badge).
    virtual void set_icon(const QIcon& icon) { (void)icon; }
    // A notification beside the icon: on Linux the desktop's notification
    // service, on Windows the tray's balloon.
    virtual void show_message(const QString& title, const QString& text) {
        (void)title;
        (void)text;
    }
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

// The small badge in the tray icon's lower right corner that shows the state.
enum class TrayBadge {
    none,          // nothing to say (connecting)
    working,       // connected: a green dot
    attention,     // the session needs the person (QR scan, refused key, unreachable): an amber triangle
    failed_sends,  // messages failed today: a red dot with a white bar
};

// The badge's main colour; none for TrayBadge::none.
std::optional<QColor> badge_color(TrayBadge badge);
// Where the badge sits in a picture of `side` pixels.
QRect badge_rect(int side);
// The tray picture at one size with its badge drawn over the lower right.
QImage badged_tray_picture(const std::optional<QImage>& mark, TrayBadge badge, int side);
// The icon with one badged picture per tray size.
QIcon badged_tray_icon(const std::optional<QImage>& mark, TrayBadge badge);

}  // namespace brenvik::window
