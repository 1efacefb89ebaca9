// The tray icon is square at every tray size: the logo's mark, or the drawn
// square with its "B".
#include "app/window/tray.h"
#include "brenvik/logo_data_url.h"
#include "tests/window/window_fixture.h"

#include <QPainter>

#include <algorithm>
#include <string>
#include <vector>

namespace brenvik::testing {
namespace {

using window::logo_mark;
using window::MessageBoxes;
using window::square_tray_icon;
using window::TRAY_ICON_SIZES;

// The base64 data starts after the first comma of the data URL. Without a comma, find gives npos,
// npos + 1 wraps to 0 and the whole string is decoded. Data that is no picture gives a null image.
QImage shipped_logo() {
    const std::string url = LOGO_DATA_URL;
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(url.find(',') + 1))));
}

// The box of the pixels that differ clearly from `background`.
QRect ink_box(const QImage& image, QColor background) {
    // The box starts inside out, so the first differing pixel sets all four edges, and right stays
    // at -1 when no pixel differs.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int diff = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                             std::abs(c.blue() - background.blue());
            // The differences of the three channels are summed, from 0 to 765. A pixel 30 off in
            // each channel sums to 90 and still counts as background, which keeps faint edge
            // blending out of the box.
            if (diff > 90) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Both corner points belong to the box: left 1 and right 20 make a width of 20. Without ink
    // the result is a null box of width and height 0, so the callers' minimum sizes fail.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

class TrayIconTest : public WindowTest {};

TEST_F(TrayIconTest, the_shipped_logo_gives_its_round_mark_without_the_name) {
    const QImage logo = shipped_logo();
    ASSERT_FALSE(logo.isNull());
    const auto mark = logo_mark(logo);
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->width(), mark->height());
    // The mark alone: about the logo's height, far narrower than the logo.
    EXPECT_LE(mark->width(), logo.height());
    EXPECT_GE(mark->width(), logo.height() / 2);
    // A margin of the logo's background all round, the mark filling the rest.
    const QColor background = logo.pixelColor(0, 0);
    // Corners must equal the background exactly, without the tolerance of ink_box.
    for (QPoint corner : {QPoint(0, 0), QPoint(mark->width() - 1, 0), QPoint(0, mark->height() - 1),
                          QPoint(mark->width() - 1, mark->height() - 1)}) {
        EXPECT_EQ(mark->pixelColor(corner), background);
    }
    const QRect ink = ink_box(*mark, background);
    EXPECT_GE(ink.width(), mark->width() * 3 / 4);
    EXPECT_GE(ink.height(), mark->height() * 3 / 4);
}

TEST_F(TrayIconTest, a_logo_without_a_square_shape_apart_has_no_mark) {
    struct Case {
        const char* name;
        QSize size;
        std::vector<QRect> shapes;
    };
    // The stripe covers x 20 to 299, the last column, so no background follows it. The two bars
    // and the speck do stand apart from the next shape, by 20, 30 and 46 columns.
    const Case cases[] = {
        {"plain colour", {300, 90}, {}},
        {"stripe to the right edge", {300, 90}, {QRect(20, 30, 280, 30)}},
        {"wide bar before the name", {300, 90}, {QRect(10, 30, 120, 30), QRect(150, 20, 100, 50)}},
        {"tall bar before the name", {300, 90}, {QRect(10, 5, 20, 80), QRect(60, 20, 100, 50)}},
        {"speck", {300, 90}, {QRect(10, 40, 4, 4), QRect(60, 20, 100, 50)}},
    };
    for (const Case& c : cases) {
        QImage logo(c.size, QImage::Format_RGB32);
        logo.fill(QColor("#1f6b5a"));
        QPainter painter(&logo);
        for (const QRect& shape : c.shapes) {
            painter.fillRect(shape, Qt::white);
        }
        // Painting ends before logo_mark reads the image.
        painter.end();
        EXPECT_FALSE(logo_mark(logo).has_value()) << c.name;
    }
    EXPECT_FALSE(logo_mark(QImage()).has_value());
}

TEST_F(TrayIconTest, every_tray_size_has_its_own_square_picture_filled_by_the_mark_or_the_letter) {
    struct Case {
        const char* name;
        std::optional<QImage> mark;
        // Compared unrounded: at side 22, a share of 0.7 is 15.4 and needs 16 pixels, 0.3 needs 7.
        double min_width_share;  // of the side, taken by what is drawn
        double min_height_share;
    };
    const Case cases[] = {
        {"logo mark", logo_mark(shipped_logo()), 0.7, 0.7},
        {"drawn square", std::nullopt, 0.3, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QIcon icon = square_tray_icon(c.mark);
        QList<QSize> expected;
        for (int side : TRAY_ICON_SIZES) {
            expected << QSize(side, side);
        }
        // The list comparison covers order and count too. It also shows that each size has its own
        // picture, since QIcon would scale a larger one down for a missing size.
        EXPECT_EQ(icon.availableSizes(), expected);
        for (int side : TRAY_ICON_SIZES) {
            SCOPED_TRACE(side);
            const QImage picture = icon.pixmap(side).toImage();
            ASSERT_EQ(picture.size(), QSize(side, side));
            const QColor background = picture.pixelColor(0, 0);
            // Only the drawn square has a fixed background; the logo brings its own.
            if (!c.mark) {
                EXPECT_EQ(background, QColor(Qt::white));
            }
            const QRect ink = ink_box(picture, background);
            EXPECT_GE(ink.width(), side * c.min_width_share);
            EXPECT_GE(ink.height(), side * c.min_height_share);
            // Inside the square, with room on every side.
            EXPECT_GE(ink.left(), 1);
            EXPECT_GE(ink.top(), 1);
            // The right edge is inclusive: at side 22 the last column is 21, so ink may reach
            // column 20.
            EXPECT_LE(ink.right(), side - 2);
            EXPECT_LE(ink.bottom(), side - 2);
        }
    }
}

TEST_F(TrayIconTest, the_window_hands_the_tray_the_square_icon_of_its_logo) {
    struct Case {
        const char* name;
        std::string logo_path;
        QColor corner;
    };
    const Case cases[] = {
        {"shipped logo", LOGO_DATA_URL, shipped_logo().pixelColor(0, 0)},
        {"no logo", "", QColor(Qt::white)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_config({"gui", "logo_path"}, c.logo_path);
        RunningWatcher watcher;
        // The recorder outlives the loop's windows, so icons of the previous case must go before
        // the count below.
        tray_.created.clear();
        make_window();
        // The answer must be in place before close() runs, for a box raised during it.
        MessageBoxes::set_next_answer(Answer::No);
        window_->close();
        // Stops the test here, as created[0] would be out of bounds on an empty list.
        ASSERT_EQ(tray_.created.size(), 1u);
        const QIcon& icon = tray_.created[0].icon;
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.availableSizes().size(), std::size(TRAY_ICON_SIZES));
        const QImage small = icon.pixmap(22).toImage();
        ASSERT_EQ(small.size(), QSize(22, 22));
        EXPECT_EQ(small.pixelColor(0, 0), c.corner);
        const QRect ink = ink_box(small, c.corner);
        EXPECT_GE(ink.height(), 8);  // not a line across the square
        // make_window builds the new window before it releases the old one, so without this two
        // would exist at once in the next case. The window also goes before the watcher stops at
        // the end of the loop body.
        window_.reset();
    }
}

}  // namespace
}  // namespace brenvik::testing
