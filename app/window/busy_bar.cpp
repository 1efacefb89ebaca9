#include "app/window/busy_bar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace brenvik::window {

BusyBar::BusyBar(QWidget* parent) : QProgressBar(parent) {
    // Never the busy range: that would start the style's own animation.
    setRange(0, 1);
    setValue(0);
}

void BusyBar::set_busy(bool busy) {
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    offset_ = 0;
    update();
}

void BusyBar::step(int step_px) {
    if (!busy_) {
        return;
    }
    offset_ = width() > 0 ? (offset_ + step_px) % width() : 0;
    update();
}

void BusyBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    if (!busy_) {
        return;
    }
    // The chunk as a busy bar of the style sheet has it: half the trough
    // wide, moving to the right and coming in again at the left. Each piece
    // is drawn as a full determinate bar of its own size, so the chunk keeps
    // the style's colour and shape and the style starts no animation.
    const QRect trough = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const int chunk = trough.width() / 2;
    const int left = trough.left() + (trough.width() > 0 ? offset_ % trough.width() : 0);
    painter.setClipRect(trough);
    for (const int x : {left, left - trough.width()}) {
        const QRect piece = QRect(x, trough.top(), chunk, trough.height()).intersected(trough);
        if (piece.isEmpty()) {
            continue;
        }
        QStyleOptionProgressBar full = option;
        full.rect = piece;
        full.minimum = 0;
        full.maximum = 1;
        full.progress = 1;
        style()->drawControl(QStyle::CE_ProgressBarContents, &full, &painter, this);
    }
}

}  // namespace brenvik::window
