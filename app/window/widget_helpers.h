// Small pieces the window's panels share: spacing that gives way on a short
// screen, placement in a grid with spacing outside a widget, styled frames,
// labels and buttons, and a separate scroll bar that follows its area.
#pragma once

#include <QMargins>
#include <QSpacerItem>
#include <QString>

#include <string>

class QAbstractScrollArea;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollBar;
class QWidget;

namespace brenvik::window {

inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Vertical spacing that keeps its full height while the window has room and
// gives way down to a fifth of it on a short screen. Nothing else shrinks
// below its size hint (the live log asks for no more than its minimum), so
// the layout takes height from these gaps only once the log is at its
// smallest; they never grow.
class Gap final : public QSpacerItem {
public:
    explicit Gap(int height) : QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Maximum), floor_(height / 5) {}
    QSize minimumSize() const override { return {0, floor_}; }

private:
    int floor_;
};

// Puts `widget` into `grid` with spacing outside it, as a nested layout: the
// horizontal spacing fixed, the vertical one as gaps that give way.
void place(QGridLayout* grid, QWidget* widget, int row, int column, int column_span, QMargins spacing,
           Qt::Alignment alignment = {});

// Puts `widget` into `grid` with fixed spacing outside it. For the status
// line: its height follows its width (it wraps), and a layout gives such an
// item its preferred height with the gaps at their full size, so gaps beside
// it would not give way but only make the window's minimum look smaller.
void place_fixed(QGridLayout* grid, QWidget* widget, int row, int column, QMargins spacing);

// A grid without margins or spacing of its own.
QGridLayout* bare_grid(QWidget* owner);
QFrame* frame(const char* style);
QLabel* label(const QString& text);
QPushButton* button(const QString& text, const char* name);

// A separate vertical scroll bar that scrolls `area` and follows it.
QScrollBar* following_scroll_bar(QAbstractScrollArea* area);

}  // namespace brenvik::window
