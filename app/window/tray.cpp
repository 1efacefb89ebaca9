#include "app/window/tray.h"

#include "app/window/lanczos.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdlib>

namespace brenvik::window {
namespace {

class SystemTrayIcon final : public TrayIcon {
public:
    explicit SystemTrayIcon(const TraySpec& spec) {
        menu_.setTitle(spec.name);
        menu_.setObjectName(spec.name);
        for (const TrayItem& item : spec.items) {
            QAction* action = menu_.addAction(item.text);
            QObject::connect(action, &QAction::triggered, action, [fn = item.action] { fn(); });
        }
        icon_.setIcon(spec.icon.isNull() ? QIcon(QPixmap::fromImage(spec.image)) : spec.icon);
        icon_.setToolTip(spec.title);
        icon_.setContextMenu(&menu_);
        // Windows opens with a double-click, the Linux trays with one click.
        const auto opening = QGuiApplication::platformName() == QLatin1String("windows") ? QSystemTrayIcon::DoubleClick
                                                                                         : QSystemTrayIcon::Trigger;
        QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                         [opening, fn = spec.restore](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == opening && fn) {
                                 fn();
                             }
                         });
        QObject::connect(&icon_, &QSystemTrayIcon::messageClicked, &icon_, [fn = spec.message_clicked] {
            if (fn) {
                fn();
            }
        });
        icon_.show();
    }
    ~SystemTrayIcon() override { stop(); }
    void stop() override { icon_.hide(); }
    void set_title(const QString& title) override { icon_.setToolTip(title); }
    void set_icon(const QIcon& icon) override { icon_.setIcon(icon); }
    void show_message(const QString& title, const QString& text) override {
        icon_.showMessage(title, text, icon_.icon(), 15000);
    }

private:
    QMenu menu_;
    QSystemTrayIcon icon_;
};

}  // namespace

TrayHost system_tray_host() {
    return TrayHost{
        .available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
        .create = [](const TraySpec& spec) -> std::unique_ptr<TrayIcon> {
            return std::make_unique<SystemTrayIcon>(spec);
        },
    };
}

namespace {

// The white square with a black "B" centred by its measured box, at `side`
// pixels; the letter is 40/64 of the side, as on the 64 pixel square.
QImage drawn_square(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Arial when installed, else the toolkit's default font.
    QFont font = QFontDatabase::families().contains("Arial") ? QFont("Arial") : QFont();
    font.setPixelSize(qMax(1, side * 40 / 64));
    const QFontMetricsF metrics(font);
    // The box of "B" drawn with its top-left at the ascender line, as width and
    // height from that origin.
    const QRectF box = metrics.tightBoundingRect("B");
    const qreal width = box.right() - box.left();
    const qreal height = box.bottom() - box.top();
    const QPointF origin((side - width) / 2, (side - height) / 2);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(origin.x() - box.left(), origin.y() - box.top()), "B");
    return image;
}

// Whether a pixel differs visibly from the background colour.
bool is_ink(QRgb pixel, QRgb background) {
    constexpr int kThreshold = 60;
    return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
               std::abs(qBlue(pixel) - qBlue(background)) + std::abs(qAlpha(pixel) - qAlpha(background)) >
           kThreshold;
}

}  // namespace

QImage default_tray_image() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Arial when installed, else the toolkit's default font.
    QFont font = QFontDatabase::families().contains("Arial") ? QFont("Arial") : QFont();
    font.setPixelSize(40);
    const QFontMetricsF metrics(font);
    // The box of "B" drawn with its top-left at the ascender line, as width and
    // height from that origin.
    const QRectF box = metrics.tightBoundingRect("B");
    const qreal width = box.right() - box.left();
    const qreal height = box.bottom() - box.top();
    const QPointF origin((64 - width) / 2, (64 - height) / 2);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), "B");
    return image;
}

std::optional<QImage> logo_mark(const QImage& logo) {
    if (logo.isNull()) {
        return std::nullopt;
    }
    const QImage image = logo.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(0, 0);
    auto column_has_ink = [&](int x) {
        for (int y = 0; y < image.height(); ++y) {
            if (is_ink(image.pixel(x, y), background)) {
                return true;
            }
        }
        return false;
    };
    // The first run of columns with ink, which must end before the right edge.
    int left = 0;
    while (left < image.width() && !column_has_ink(left)) {
        ++left;
    }
    int right = left;
    while (right < image.width() && column_has_ink(right)) {
        ++right;
    }
    if (left == image.width() || right == image.width()) {
        return std::nullopt;
    }
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = left; x < right; ++x) {
            if (is_ink(image.pixel(x, y), background)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                break;
            }
        }
    }
    const int width = right - left;
    const int height = bottom - top + 1;
    // A mark is about as wide as it is tall and big enough to draw from; a
    // letter or a stripe is not taken for one.
    if (std::min(width, height) < 8 || width * 4 < height * 3 || height * 4 < width * 3) {
        return std::nullopt;
    }
    const int side = std::max(width, height);
    const int margin = std::max(1, side / 10);
    QImage mark(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32);
    mark.fill(background);
    QPainter painter(&mark);
    painter.drawImage(QPoint(margin + (side - width) / 2, margin + (side - height) / 2), image,
                      QRect(left, top, width, height));
    return mark;
}

QIcon square_tray_icon(const std::optional<QImage>& mark) {
    QIcon icon;
    for (const int side : TRAY_ICON_SIZES) {
        const QImage picture = mark ? brenvik::lanczos_resize(*mark, side, side) : drawn_square(side);
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

std::optional<QColor> badge_color(TrayBadge badge) {
    switch (badge) {
        case TrayBadge::working:
            return QColor(0x2e, 0x9d, 0x4a);
        case TrayBadge::attention:
            return QColor(0xf2, 0xa9, 0x00);
        case TrayBadge::failed_sends:
            return QColor(0xd3, 0x2f, 0x2f);
        case TrayBadge::none:
            break;
    }
    return std::nullopt;
}

QRect badge_rect(int side) {
    // Half the side, at least 7 pixels: still a shape at 16 pixels.
    const int size = std::max(7, (side + 1) / 2);
    return QRect(side - size, side - size, size, size);
}

QImage badged_tray_picture(const std::optional<QImage>& mark, TrayBadge badge, int side) {
    QImage picture = (mark ? brenvik::lanczos_resize(*mark, side, side) : drawn_square(side))
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::optional<QColor> color = badge_color(badge);
    if (!color) {
        return picture;
    }
    const QRectF box = QRectF(badge_rect(side));
    // A white edge keeps the badge apart from any mark behind it.
    const qreal edge = std::max<qreal>(1.0, side / 16.0);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (badge == TrayBadge::attention) {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right() + 1, box.bottom() + 1);
        triangle.lineTo(box.left(), box.bottom() + 1);
        triangle.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(triangle);
        const QRectF inner = box.adjusted(edge * 1.6, edge * 2.2, -edge * 1.6, -edge * 0.4);
        QPainterPath fill;
        fill.moveTo(inner.center().x(), inner.top());
        fill.lineTo(inner.right() + 1, inner.bottom() + 1);
        fill.lineTo(inner.left(), inner.bottom() + 1);
        fill.closeSubpath();
        painter.setBrush(*color);
        painter.drawPath(fill);
        return picture;
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(box.adjusted(0, 0, 1, 1));
    const QRectF inner = box.adjusted(edge, edge, 1 - edge, 1 - edge);
    painter.setBrush(*color);
    painter.drawEllipse(inner);
    if (badge == TrayBadge::failed_sends) {
        // A white bar across the dot: a "no entry" sign, told apart from the
        // working dot without its colour.
        const qreal bar = std::max<qreal>(1.0, inner.height() / 5.0);
        painter.setBrush(Qt::white);
        painter.drawRect(
            QRectF(inner.left() + inner.width() / 5, inner.center().y() - bar / 2, inner.width() * 3 / 5, bar));
    }
    return picture;
}

QIcon badged_tray_icon(const std::optional<QImage>& mark, TrayBadge badge) {
    QIcon icon;
    for (const int side : TRAY_ICON_SIZES) {
        icon.addPixmap(QPixmap::fromImage(badged_tray_picture(mark, badge, side)));
    }
    return icon;
}

}  // namespace brenvik::window
