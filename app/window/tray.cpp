#include "app/window/tray.h"

#include "app/window/lanczos.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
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
        icon_.show();
    }
    ~SystemTrayIcon() override { stop(); }
    void stop() override { icon_.hide(); }
    void set_title(const QString& title) override { icon_.setToolTip(title); }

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

}  // namespace brenvik::window
