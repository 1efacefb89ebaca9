/*
 * Paints a pairing code inside a label, shrinking it when the contents area is too small but never
 * enlarging it. drawn_rect() works out the place from the current pixmap and area; paintEvent()
 * leaves an unshrunk code to QLabel and otherwise draws the resampled copy that scaled_code()
 * keeps.
 */
#include "app/window/qr_label.h"

#include "app/window/lanczos.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace brenvik::window {

QrLabel::QrLabel(QWidget* parent) : QLabel(parent) {}

QSize QrLabel::minimumSizeHint() const {
    const QPixmap code = pixmap();
    if (code.isNull()) {
        return QLabel::minimumSizeHint();
    }
    // Only the height gives way: a window is short of height on a laptop
    // screen, never of width.
    const QSize least(code.width(), std::min(kLeastSide, code.height()));
    // A 300 by 300 code asks for 300 by 240 plus the margins; a code 200 high keeps its 200.
    const QMargins around = contentsMargins();
    return least.grownBy(around) + QSize(2 * margin(), 2 * margin());
}

QRect QrLabel::drawn_rect() const {
    const QPixmap code = pixmap();
    if (code.isNull()) {
        return {};
    }
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QSize size = code.size();
    // A 300 by 300 code in a 400 by 250 area becomes 250 by 250.
    if (size.width() > area.width() || size.height() > area.height()) {
        size.scale(area.size(), Qt::KeepAspectRatio);
    }
    QRect drawn(QPoint(0, 0), size);
    drawn.moveCenter(area.center());
    return drawn;
}

void QrLabel::paintEvent(QPaintEvent* event) {
    const QPixmap code = pixmap();
    const QRect drawn = drawn_rect();
    if (code.isNull() || drawn.size() == code.size()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    if (!drawn.isEmpty()) {
        painter.drawPixmap(drawn.topLeft(), scaled_code(code, drawn.size()));
    }
}

const QPixmap& QrLabel::scaled_code(const QPixmap& code, QSize size) const {
    if (scaled_from_ != code.cacheKey() || scaled_.size() != size) {
        // Lanczos, as the code was made: its module edges stay sharp.
        scaled_ = QPixmap::fromImage(lanczos_resize(code.toImage(), size.width(), size.height()));
        scaled_from_ = code.cacheKey();
    }
    return scaled_;
}

}  // namespace brenvik::window
