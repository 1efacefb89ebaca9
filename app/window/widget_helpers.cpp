#include "app/window/widget_helpers.h"

#include "app/window/theme.h"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace brenvik::window {
namespace {

// The scroll area's own vertical bar, kept hidden; every change of its range,
// steps or value is copied to the bar shown beside the area. Its steps change
// without a signal, so following the signals alone leaves the shown bar with
// a stale page step, or with its default range when the area had set its
// range before the bar was made.
class MirroredScrollBar final : public QScrollBar {
public:
    explicit MirroredScrollBar(QScrollBar* shown) : QScrollBar(Qt::Vertical), shown_(shown) {}

    void copy_to_shown() {
        if (!shown_) {
            return;
        }
        shown_->setPageStep(pageStep());
        shown_->setSingleStep(singleStep());
        shown_->setRange(minimum(), maximum());
        shown_->setValue(value());
    }

protected:
    void sliderChange(SliderChange change) override {
        QScrollBar::sliderChange(change);
        copy_to_shown();
    }

private:
    QPointer<QScrollBar> shown_;
};

}  // namespace

void place(QGridLayout* grid, QWidget* widget, int row, int column, int column_span, QMargins spacing,
           Qt::Alignment alignment) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(spacing.left(), 0, spacing.right(), 0);
    box->setSpacing(0);
    box->addItem(new Gap(spacing.top()));
    box->addWidget(widget, 1, alignment);
    box->addItem(new Gap(spacing.bottom()));
    grid->addLayout(box, row, column, 1, column_span);
}

void place_fixed(QGridLayout* grid, QWidget* widget, int row, int column, QMargins spacing) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(spacing);
    box->setSpacing(0);
    box->addWidget(widget);
    grid->addLayout(box, row, column);
}

QGridLayout* bare_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

QFrame* frame(const char* style) {
    auto* f = new QFrame;
    set_style_name(f, style);
    return f;
}

QLabel* label(const QString& text) {
    auto* l = new QLabel(text);
    set_style_name(l, "TLabel");
    return l;
}

QPushButton* button(const QString& text, const char* name) {
    // "&" would mark a keyboard shortcut; the texts show it as it is.
    auto* b = new QPushButton(QString(text).replace('&', "&&"));
    b->setObjectName(name);
    set_style_name(b, "TButton");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QScrollBar* following_scroll_bar(QAbstractScrollArea* area) {
    auto* bar = new QScrollBar(Qt::Vertical);
    set_style_name(bar, "Vertical.TScrollbar");
    auto* inner = new MirroredScrollBar(bar);
    // The area hands the old bar's range, steps and value to the new one.
    area->setVerticalScrollBar(inner);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner->copy_to_shown();
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    return bar;
}

}  // namespace brenvik::window
