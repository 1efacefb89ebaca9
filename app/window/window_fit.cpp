#include "app/window/window_fit.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace brenvik::window {

QRect placed_in_room(const QRect& client, const QMargins& frame, QSize minimum, const QRect& room) {
    const QSize size = client.size().boundedTo(room.size().shrunkBy(frame)).expandedTo(minimum);
    const QSize outer = size.grownBy(frame);
    QPoint at = client.topLeft() - QPoint(frame.left(), frame.top());
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    return QRect(at + QPoint(frame.left(), frame.top()), size);
}

WindowFit::WindowFit(QWidget* window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {}

QSize WindowFit::size_in_room(QSize wanted) const {
    return placed_in_room(QRect(QPoint(0, 0), wanted), frame_margins(), window_->minimumSize(), free_area()).size();
}

QRect WindowFit::opening_place(QSize wanted, std::optional<QRect> over) const {
    const QRect room = free_area();
    const QMargins frame = frame_margins();
    const QRect outer(QPoint(0, 0), wanted.grownBy(frame));
    const QPoint centre = over ? over->center() : room.center();
    const QRect client = outer.translated(centre - outer.center()).marginsRemoved(frame);
    return placed_in_room(client, frame, window_->minimumSize(), room);
}

QRect WindowFit::free_area() const {
    if (hooks_.free_area) {
        return hooks_.free_area();
    }
    const QScreen* on = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The frame is known once the window is on screen, on X11 only once the
// window manager has framed it. Before that a title bar and borders as most
// desktops draw them stand in for it.
QMargins WindowFit::frame_margins() const {
    if (window_->windowHandle() && window_->isVisible()) {
        return window_->windowHandle()->frameMargins();
    }
    return QMargins(8, 31, 8, 8);
}

// The smallest window that shows every control in every status: a QR code
// counted in although none is shown yet (at the least size it is drawn at,
// QrLabel), the line about today's failed messages too, and the status line
// one line taller, as the text shown with a QR code takes two lines at the
// narrowest width. Set on the window itself, it keeps the layout from growing
// the window when a QR code or that line arrives.
// Measured once before the first show and again once shown, when the group
// boxes know the room their styled titles take.
void WindowFit::fix_minimum_size() {
    window_->ensurePolished();
    // A minimum of the window's own, so that measuring moves nothing on screen.
    window_->setMinimumSize(window_->minimumSize());
    hooks_.show_tallest(true);
    settle_layouts();
    QSize least = window_->layout()->totalMinimumSize();
    hooks_.show_tallest(false);
    settle_layouts();
    least.rheight() += hooks_.extra_height();
    window_->setMinimumSize(least);
}

// Runs the layout requests that a changed size hint sends up the widget tree,
// so that the window's layout reports the new minimum at once.
void WindowFit::settle_layouts() {
    for (QLayout* each : window_->findChildren<QLayout*>()) {
        each->invalidate();
    }
    for (int level = 0; level < 12; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    window_->layout()->activate();
}

// Keeps the whole frame in the screen's free area: smaller where the area is,
// and moved in where it sticks out.
void WindowFit::keep_on_screen() {
    if (!window_->isVisible() || window_->isMinimized() || window_->isMaximized() || window_->isFullScreen()) {
        return;
    }
    fitted_frame_ = frame_margins();
    const QRect placed = placed_in_room(window_->geometry(), fitted_frame_, window_->minimumSize(), free_area());
    if (placed.size() != window_->size()) {
        window_->resize(placed.size());
    }
    if (placed.topLeft() != window_->geometry().topLeft()) {
        // move() places the frame.
        window_->move(placed.topLeft() - QPoint(fitted_frame_.left(), fitted_frame_.top()));
    }
}

// A task bar that appears after the window (a panel started later at log-in)
// or a screen whose free area changes moves the window in again.
void WindowFit::follow_free_area() {
    QObject::disconnect(free_area_changed_);
    if (QScreen* on = window_->screen()) {
        free_area_changed_ =
            QObject::connect(on, &QScreen::availableGeometryChanged, window_, [this] { keep_on_screen(); });
    }
}

void WindowFit::shown() {
    if (!shown_before_) {
        shown_before_ = true;
        follow_free_area();
        QObject::connect(window_->windowHandle(), &QWindow::screenChanged, window_, [this] { follow_free_area(); });
        // The frame arrives with the first show; check once it is there.
        QTimer::singleShot(0, window_, [this] {
            fix_minimum_size();
            keep_on_screen();
        });
        return;
    }
    // Back from the tray: the free area may have changed meanwhile.
    QTimer::singleShot(0, window_, [this] { keep_on_screen(); });
}

// A window manager frames the window after it is mapped and then moves it
// into the frame: once the frame differs from the one the window was fitted
// with, it is fitted again. The operator moving the window changes no frame.
void WindowFit::moved() {
    if (shown_before_ && window_->windowHandle() && window_->windowHandle()->frameMargins() != fitted_frame_) {
        keep_on_screen();
    }
}

}  // namespace brenvik::window
