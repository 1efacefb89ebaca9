#include "app/window/live_log.h"

#include "app/window/theme.h"
#include "app/window/widget_helpers.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace brenvik::window {

LiveLog::LiveLog(int lines, QWidget* parent) : QGroupBox("Live Log", parent) {
    setObjectName("log_box");
    set_style_name(this, "TLabelframe");
    auto* grid = bare_grid(this);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);

    log_text_ = new QPlainTextEdit;
    log_text_->setObjectName("log_text");
    log_text_->setReadOnly(true);
    log_text_->setFrameShape(QFrame::NoFrame);
    log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text_->setWordWrapMode(QTextOption::WordWrap);
    log_text_->setFont(theme_fonts().log());
    log_text_->setMaximumBlockCount(lines);
    // It takes the height the window has to spare, and on a short screen gives
    // way down to three lines before any spacing does (its own wish of eight
    // lines would compete with the gaps).
    log_text_->setMinimumHeight(3 * QFontMetrics(theme_fonts().log()).lineSpacing());
    QSizePolicy log_policy = log_text_->sizePolicy();
    log_policy.setVerticalPolicy(QSizePolicy::Ignored);
    log_text_->setSizePolicy(log_policy);
    // The text and its scroll bar share one row of gaps, so that they keep
    // the same height when the gaps give way: 15 around the text, the bar 15
    // from the box's right edge.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(15, 0, 15, 0);
    row->setSpacing(15);
    row->addWidget(log_text_, 1);
    row->addWidget(following_scroll_bar(log_text_));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addItem(new Gap(15));
    column->addLayout(row, 1);
    column->addItem(new Gap(15));
    grid->addLayout(column, 0, 0, 1, 2);
}

void LiveLog::append_log(const std::string& msg) {
    log_text_->appendPlainText(qs(msg));
    QScrollBar* bar = log_text_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace brenvik::window
