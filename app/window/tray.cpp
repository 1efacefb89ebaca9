#include "app/window/tray.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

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
        icon_.setIcon(QIcon(QPixmap::fromImage(spec.image)));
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

}  // namespace brenvik::window
