// The icon the desktop shows for the installed program (assets/icons, made by
// tools/icons/make-icons) is the mark the tray finds in the logo at run time.
#include "tests/window/window_fixture.h"

#include "app/window/lanczos.h"
#include "app/window/tray.h"
#include "brenvik/desktop_entry.h"

#include <QImage>

#include <cmath>
#include <string>

namespace brenvik::testing {
namespace {

std::string source_dir() {
    return BRENVIK_SOURCE_ROOT;
}

// Mean difference per channel, 0 to 255.
double mean_difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

class InstalledIcon : public ::testing::TestWithParam<int> {};

TEST_P(InstalledIcon, is_the_trays_mark_of_the_logo_at_this_size) {
    test_app();
    const int side = GetParam();
    const QImage logo(QString::fromStdString(source_dir() + "/assets/brenvik_logo.png"));
    ASSERT_FALSE(logo.isNull());
    const auto mark = window::logo_mark(logo);
    ASSERT_TRUE(mark.has_value());
    const QString file =
        QString::fromStdString(source_dir() + "/assets/icons/hicolor/%1x%1/apps/" + DESKTOP_APP_ID + ".png").arg(side);
    const QImage icon(file);
    ASSERT_FALSE(icon.isNull()) << file.toStdString();
    ASSERT_EQ(icon.size(), QSize(side, side));
    // Two Lanczos resamplers of the same picture differ only in rounding.
    EXPECT_LT(mean_difference(icon, lanczos_resize(*mark, side, side)), 4.0) << side;
}

INSTANTIATE_TEST_SUITE_P(HicolorSizes, InstalledIcon, ::testing::Values(16, 22, 24, 32, 48, 64, 128, 256));

}  // namespace
}  // namespace brenvik::testing
