#include "app/window/status_label.h"

#include <QBackingStore>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWindow>

namespace brenvik::window {
namespace {

// The spinner turns through four texts; a few more leave room for the
// waiting lines without letting the cache grow.
constexpr qsizetype kTexts = 8;
constexpr qsizetype kWidths = 8;
// One picture per spinner phase.
constexpr qsizetype kPictures = 4;

}  // namespace

StatusLabel::StatusLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

StatusLabel::StatusLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags) : QLabel(text, parent, flags) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Polishing under a style sheet clears the attribute; it is set again after.
void StatusLabel::keep_opaque() {
    if (!testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

bool StatusLabel::cacheable() const {
    return textFormat() == Qt::PlainText && pixmap().isNull();
}

StatusLabel::Shape StatusLabel::shape() const {
    return Shape{font(), contentsMargins(), margin(), indent(), static_cast<int>(alignment()), wordWrap()};
}

StatusLabel::Hints& StatusLabel::hints_for_text() const {
    const Shape now = shape();
    if (!(now == shape_)) {
        shape_ = now;
        cache_.clear();
    }
    const QString current = text();
    for (Hints& h : cache_) {
        if (h.text == current) {
            return h;
        }
    }
    if (cache_.size() >= kTexts) {
        cache_.clear();
    }
    cache_.append(Hints{current, QLabel::sizeHint(), QLabel::minimumSizeHint(), {}});
    return cache_.last();
}

QSize StatusLabel::sizeHint() const {
    if (!cacheable()) {
        return QLabel::sizeHint();
    }
    return hints_for_text().size;
}

QSize StatusLabel::minimumSizeHint() const {
    if (!cacheable()) {
        return QLabel::minimumSizeHint();
    }
    return hints_for_text().minimum;
}

int StatusLabel::heightForWidth(int width) const {
    if (!cacheable()) {
        return QLabel::heightForWidth(width);
    }
    Hints& h = hints_for_text();
    for (const auto& [w, height] : h.heights) {
        if (w == width) {
            return height;
        }
    }
    if (h.heights.size() >= kWidths) {
        h.heights.removeFirst();
    }
    const int height = QLabel::heightForWidth(width);
    h.heights.append({width, height});
    return height;
}

void StatusLabel::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            cache_.clear();
            break;
        default:
            break;
    }
    // Any change of state (enabled, active window, palette, style) may change
    // how the line looks.
    pictures_.clear();
    QLabel::changeEvent(event);
    keep_opaque();
}

bool StatusLabel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Polish:
        case QEvent::ContentsRectChange:
            cache_.clear();
            pictures_.clear();
            break;
        default:
            break;
    }
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::Polish) {
        keep_opaque();
    }
    return handled;
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    // A selection is drawn by QLabel's own text control.
    const bool selectable = textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (painting_picture_ || !cacheable() || selectable) {
        paint_directly(event);
        return;
    }
    if (const QImage* image = find_picture(wanted_picture())) {
        QPainter painter(this);
        const qreal ratio = image->devicePixelRatio();
        painter.drawImage(event->rect(), *image,
                          QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
        return;
    }
    // A widget cannot be rendered from its own paint event: this text is
    // painted straight away and its picture made once the event is over.
    paint_directly(event);
    if (!picture_pending_) {
        picture_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            picture_pending_ = false;
            make_picture();
        });
    }
}

void StatusLabel::paint_directly(QPaintEvent* event) {
    // What Qt paints behind a widget that is not opaque: the palette's window
    // (which a style sheet's background sets), then the sheet's own drawing.
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().brush(QPalette::Window));
        if (testAttribute(Qt::WA_StyledBackground)) {
            QStyleOption option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
        }
    }
    QLabel::paintEvent(event);
}

StatusLabel::Picture StatusLabel::wanted_picture() const {
    // The picture takes the format of the window's buffer, so its text is
    // drawn with the same antialiasing as straight into the buffer.
    // Only an exposed window's store has a buffer: the Windows store hands out
    // a dangling device before its first resize (a grab of a window not yet
    // on screen paints then).
    QImage::Format format = QImage::Format_RGB32;
    QBackingStore* store = window()->backingStore();
    const QWindow* handle = window()->windowHandle();
    const bool exposed = store != nullptr && handle != nullptr && handle->isExposed();
    const auto* buffer = exposed ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
    if (buffer && !buffer->isNull()) {
        format = buffer->format();
    }
    return Picture{shape(),          text(), size(), devicePixelRatioF(), palette().cacheKey(), isEnabled(),
                   isActiveWindow(), format, {}};
}

const QImage* StatusLabel::find_picture(const Picture& wanted) const {
    for (const Picture& p : pictures_) {
        if (p.same_source(wanted)) {
            return &p.image;
        }
    }
    return nullptr;
}

void StatusLabel::make_picture() {
    if (!cacheable() || !isVisible() || size().isEmpty()) {
        return;
    }
    Picture wanted = wanted_picture();
    if (find_picture(wanted)) {
        return;
    }
    if (pictures_.size() >= kPictures) {
        pictures_.removeFirst();
    }
    wanted.image = QImage((QSizeF(size()) * wanted.ratio).toSize(), wanted.format);
    if (wanted.image.isNull()) {
        return;
    }
    wanted.image.setDevicePixelRatio(wanted.ratio);
    wanted.image.fill(Qt::transparent);
    painting_picture_ = true;
    render(&wanted.image, QPoint(), QRegion(), QWidget::RenderFlags());
    painting_picture_ = false;
    pictures_.append(std::move(wanted));
}

StatusLine::StatusLine(StatusLabel* label) : label_(label) {
    label_->setParent(this);
    setSizePolicy(label_->sizePolicy());
    seen_ = seen();
}

QSize StatusLine::sizeHint() const {
    return label_->sizeHint();
}

QSize StatusLine::minimumSizeHint() const {
    return label_->minimumSizeHint();
}

bool StatusLine::hasHeightForWidth() const {
    return label_->hasHeightForWidth();
}

int StatusLine::heightForWidth(int width) const {
    return label_->heightForWidth(width);
}

StatusLine::Seen StatusLine::seen() const {
    return Seen{label_->sizeHint(), label_->minimumSizeHint(), label_->heightForWidth(width()), label_->sizePolicy()};
}

bool StatusLine::needs_layout(const Seen& now) const {
    // A width the line already has asks for nothing new: in most
    // proportional fonts the spinner's four texts differ by a pixel, and a
    // new layout of the whole window for each step is what this line avoids.
    const auto fits = [this](int hint) { return hint <= width(); };
    const auto same_width = [&](int before, int after) { return before == after || (fits(before) && fits(after)); };
    return now.size.height() != seen_.size.height() || now.minimum.height() != seen_.minimum.height() ||
           now.height != seen_.height || now.policy != seen_.policy ||
           !same_width(seen_.size.width(), now.size.width()) || !same_width(seen_.minimum.width(), now.minimum.width());
}

bool StatusLine::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        const Seen now = seen();
        const bool relayout = needs_layout(now);
        seen_ = now;
        if (relayout) {
            setSizePolicy(now.policy);
            updateGeometry();
        }
        return true;
    }
    return QWidget::event(event);
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    label_->setGeometry(QRect(QPoint(0, 0), event->size()));
    seen_ = seen();
    QWidget::resizeEvent(event);
}

}  // namespace brenvik::window
