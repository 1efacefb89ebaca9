// The status panel's bar: a progress bar that, while busy, shows its chunk
// moving over the trough as the style sheet draws a busy bar, but one step at
// a time when its owner says so. The owner steps it with the timer it already
// has, so a busy bar costs no timer of its own, and nothing while it is not
// seen. (A QProgressBar in its busy range animates through the style every
// 16 ms, shown or not.)
#pragma once

#include <QProgressBar>

namespace brenvik::window {

class BusyBar final : public QProgressBar {
public:
    explicit BusyBar(QWidget* parent = nullptr);

    void set_busy(bool busy);
    bool busy() const { return busy_; }
    // One step of the chunk; `step_px`: how far it moves.
    void step(int step_px);
    int offset() const { return offset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_ = false;
    int offset_ = 0;
};

}  // namespace brenvik::window
