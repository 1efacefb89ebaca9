// The status panel's line: a word-wrapped label whose size hints are kept per
// text. The spinner sets a new text every 200 ms; a plain QLabel lays its text
// out again for every hint the window's layout asks for on each of those
// changes, which made the turning spinner the window's main idle cost.
// Only plain text is kept; rich text and images take QLabel's own way.
// The line paints its own styled background and is opaque, so a new text
// repaints the line alone and not the panels behind it; the last few pictures
// it painted are kept, so a text it showed before costs a copy, not a text
// layout and the drawing of its glyphs (the spinner shows four texts in turn).
#pragma once

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QSizePolicy>
#include <QString>
#include <QWidget>

namespace brenvik::window {

class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    explicit StatusLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything besides the text that the hints depend on.
    struct Shape {
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        bool word_wrap = false;
        bool operator==(const Shape&) const = default;
    };
    struct Hints {
        QString text;
        QSize size;
        QSize minimum;
        QList<QPair<int, int>> heights;  // width, height
    };

    // What a kept picture was painted from.
    struct Picture {
        Shape shape;
        QString text;
        QSize size;
        qreal ratio = 1;
        qint64 palette = 0;
        bool enabled = true;
        bool active = true;
        QImage::Format format = QImage::Format_Invalid;
        QImage image;
        bool same_source(const Picture& o) const {
            return shape == o.shape && text == o.text && size == o.size && ratio == o.ratio && palette == o.palette &&
                   enabled == o.enabled && active == o.active && format == o.format;
        }
    };

    void keep_opaque();
    void paint_directly(QPaintEvent* event);
    Picture wanted_picture() const;
    const QImage* find_picture(const Picture& wanted) const;
    void make_picture();
    bool cacheable() const;
    Shape shape() const;
    Hints& hints_for_text() const;

    mutable Shape shape_;
    mutable QList<Hints> cache_;
    QList<Picture> pictures_;
    bool painting_picture_ = false;
    bool picture_pending_ = false;
};

// Holds a StatusLabel that fills it. A new text makes the label ask for a new
// layout; the holder passes that on to the window only when the change of the
// label's hints matters to it (a height, the size policy, or a width beyond
// the line's own), so a spinner step repaints the line and relays nothing.
class StatusLine : public QWidget {
public:
    explicit StatusLine(StatusLabel* label);

    StatusLabel* label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Seen {
        QSize size;
        QSize minimum;
        int height = -1;
        QSizePolicy policy;
        bool operator==(const Seen&) const = default;
    };
    Seen seen() const;
    bool needs_layout(const Seen& now) const;

    StatusLabel* label_;
    Seen seen_;
};

}  // namespace brenvik::window
