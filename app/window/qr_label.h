// The status panel's pairing-code label. It holds the code at the size it was
// made for and shows it so while the panel has the room; in a window too
// short for that (a laptop screen above its task bar) it draws the code
// smaller, square and centred, never below `kLeastSide` high, so the window keeps
// to the screen and the code still scans.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QSize>

namespace brenvik::window {

class QrLabel final : public QLabel {
public:
    // The smallest side the code is drawn at: a code of the gateway's kind
    // still has a few pixels per module there.
    static constexpr int kLeastSide = 240;

    explicit QrLabel(QWidget* parent = nullptr);

    // With a code: its own width, and the least height it is drawn at, so
    // that a layout may give it less height than the code's own.
    QSize minimumSizeHint() const override;

    // Where the code is drawn, in the label's coordinates; empty without one.
    QRect drawn_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The code resampled to `size`, made again only when the code or the
    // size changed.
    const QPixmap& scaled_code(const QPixmap& code, QSize size) const;

    mutable QPixmap scaled_;
    mutable qint64 scaled_from_ = 0;
};

}  // namespace brenvik::window
