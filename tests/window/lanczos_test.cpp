/*
 * Checks lanczos_resize through the pixels it returns, with small pictures whose correct result
 * can be worked out by hand. Flat and same-size pictures must come back exact, while stripes, a
 * hard edge and a hidden colour show how the filter averages, clamps and treats alpha. Bad input
 * must throw std::invalid_argument.
 */
#include "app/window/lanczos.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brenvik {
namespace {

QImage filled(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

struct SizeCase {
    int in_w, in_h, out_w, out_h;
};

class LanczosSizes : public ::testing::TestWithParam<SizeCase> {};

// Exact equality holds only if the filter weights of each output pixel add up to one: a sum of
// 0.99 would turn the blue 250 into about 247.
TEST_P(LanczosSizes, flat_colour_stays_flat_at_the_exact_size) {
    const auto c = GetParam();
    const QImage out = lanczos_resize(filled(c.in_w, c.in_h, QColor(12, 130, 250)), c.out_w, c.out_h);
    ASSERT_EQ(out.size(), QSize(c.out_w, c.out_h));
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            ASSERT_EQ(out.pixel(x, y), qRgb(12, 130, 250)) << x << "," << y;
        }
    }
}

// The last case grows the width (5 to 9) while it shrinks the height (400 to 2), so the two axes
// need separate scales.
INSTANTIATE_TEST_SUITE_P(AnySize, LanczosSizes,
                         ::testing::Values(SizeCase{547, 121, 200, 60},  // the logo
                                           SizeCase{33, 33, 350, 350},   // a small QR grown
                                           SizeCase{1000, 1000, 350, 350}, SizeCase{1, 1, 7, 3},
                                           SizeCase{5, 400, 9, 2}));

TEST(Lanczos, same_size_is_an_exact_copy) {
    QImage in(16, 9, QImage::Format_ARGB32);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Red names the column and green the row, so a shifted or mirrored copy fails.
            in.setPixel(x, y, qRgb(x * 15, y * 28, (x * y) % 256));
        }
    }
    const QImage out = lanczos_resize(in, 16, 9).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(out.pixel(x, y), in.pixel(x, y));
        }
    }
}

TEST(Lanczos, shrinking_averages_fine_detail_instead_of_sampling_it) {
    // One-pixel stripes: point sampling would give pure black or white.
    QImage in(100, 10, QImage::Format_RGB32);
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < 10; ++y) {
            in.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    const QImage out = lanczos_resize(in, 10, 1);
    // Ten source columns, five black and five white, meet in each output pixel: 127.5 on average.
    // The first and last are left out because the filter reaches past the picture there.
    for (int x = 1; x < 9; ++x) {
        EXPECT_NEAR(qGray(out.pixel(x, 0)), 128, 8) << x;
    }
}

TEST(Lanczos, growing_keeps_a_sharp_edge_and_clamps_the_ringing) {
    QImage in(16, 1, QImage::Format_RGB32);
    for (int x = 0; x < 16; ++x) {
        in.setPixel(x, 0, x < 8 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    // Tenfold growth puts the edge between columns 79 and 80.
    const QImage out = lanczos_resize(in, 160, 1);
    EXPECT_EQ(qGray(out.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(out.pixel(159, 0)), 255);
    // The step stays within about one source pixel around the middle; the
    // under- and overshoot next to it are clamped, not wrapped.
    EXPECT_LT(qGray(out.pixel(68, 0)), 20);
    EXPECT_GT(qGray(out.pixel(91, 0)), 235);
    for (int x = 0; x < 160; ++x) {
        EXPECT_TRUE(x < 80 ? qGray(out.pixel(x, 0)) < 128 : qGray(out.pixel(x, 0)) >= 128) << x;
    }
}

// Mixing the channels without regard to alpha would give the pixels between the two a red share.
TEST(Lanczos, transparent_pixels_do_not_bleed_their_colour) {
    QImage in(2, 1, QImage::Format_ARGB32);
    in.setPixel(0, 0, qRgba(255, 0, 0, 0));  // invisible red
    in.setPixel(1, 0, qRgba(0, 0, 255, 255));
    const QImage out = lanczos_resize(in, 8, 1).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < 8; ++x) {
        const QRgb p = out.pixel(x, 0);
        if (qAlpha(p) > 0) {
            EXPECT_EQ(qRed(p), 0) << x;
        }
    }
}

TEST(Lanczos, empty_source_or_size_below_one_is_refused) {
    EXPECT_THROW(lanczos_resize(QImage(), 10, 10), std::invalid_argument);
    EXPECT_THROW(lanczos_resize(filled(4, 4, Qt::red), 0, 10), std::invalid_argument);
    EXPECT_THROW(lanczos_resize(filled(4, 4, Qt::red), 10, -1), std::invalid_argument);
}

}  // namespace
}  // namespace brenvik
