// Keeps the main window's whole frame inside its screen's free area (clear of
// task bars and panels), and its least size large enough for every status.
#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QWidget;

namespace brenvik::window {

// The window's own area `client` (screen coordinates) with the frame `frame`
// around it, fitted into `room`: no larger than the room leaves, never below
// `minimum`, and moved only where the frame sticks out. A frame larger than
// the room keeps its top left corner, and so its title bar, in it.
QRect placed_in_room(const QRect& client, const QMargins& frame, QSize minimum, const QRect& room);

class WindowFit {
public:
    struct Hooks {
        // The part of the screen free of task bars; empty: the screen's available geometry.
        std::function<QRect()> free_area;
        // Puts the window's contents at their tallest (true) while it is
        // measured, then back as they were (false).
        std::function<void(bool tallest)> show_tallest;
        // Height added to the measured least size.
        std::function<int()> extra_height;
    };

    WindowFit(QWidget* window, Hooks hooks);
    WindowFit(const WindowFit&) = delete;
    WindowFit& operator=(const WindowFit&) = delete;

    // The written size `wanted`, within the free area.
    QSize size_in_room(QSize wanted) const;
    // Where a window of size `wanted` opens (its own area, as setGeometry
    // takes it): centred on `over` (a frame) or else on the free area, and
    // with its whole frame inside the free area.
    QRect opening_place(QSize wanted, std::optional<QRect> over) const;
    void fix_minimum_size();
    void keep_on_screen();
    // From the window's showEvent and moveEvent.
    void shown();
    void moved();

private:
    QRect free_area() const;
    QMargins frame_margins() const;
    void settle_layouts();
    void follow_free_area();

    QWidget* window_;
    Hooks hooks_;
    bool shown_before_ = false;
    // The frame as last fitted into the free area; the window manager may
    // give it only after the window is on screen.
    QMargins fitted_frame_;
    QMetaObject::Connection free_area_changed_;
};

}  // namespace brenvik::window
