/*
 * Resamples an image in two passes, first along the rows and then along the columns, so that each
 * pass needs the weights of one axis alone. compute_taps works out, for each output position,
 * which source pixels count and how much; lanczos_resize calls it once for the width and once for
 * the height. Between the passes the values stay unrounded doubles, and rounding and clamping
 * happen once, at the end.
 */
#include "app/window/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace brenvik {
namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
    // The quotient would be 0/0 here; its limit is 1.
    if (x == 0.0) {
        return 1.0;
    }
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos(double x) {
    if (x <= -kLobes || x >= kLobes) {
        return 0.0;
    }
    return sinc(x) * sinc(x / kLobes);
}

// The source pixels and normalised weights that make up each output pixel
// along one axis.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

// Halving 100 pixels to 50 gives scale 2 and support 6; output pixel 10 is centred at 21 and draws
// on source pixels 15 to 26. When enlarging, filter_scale stays at 1, so the support does not drop
// below three pixels.
std::vector<Taps> compute_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = kLobes * filter_scale;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
        const int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
        Taps& t = taps[static_cast<std::size_t>(i)];
        t.first = lo;
        double total = 0.0;
        for (int j = lo; j < hi; ++j) {
            const double w = lanczos((j - center + 0.5) / filter_scale);
            t.weights.push_back(w);
            total += w;
        }
        // Near the borders the range is cut off and the raw weights add up differently; dividing
        // by their sum keeps an evenly coloured area at its own value.
        if (total != 0.0) {
            for (double& w : t.weights) {
                w /= total;
            }
        }
    }
    return taps;
}

// Intermediate rows: four doubles (red, green, blue, alpha) per pixel.
using Plane = std::vector<double>;

// The filter has negative lobes, so a sum beside a hard edge can fall below 0 or rise above 255;
// without the clamp the cast would wrap around.
uchar to_channel(double v) {
    return static_cast<uchar>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

QImage lanczos_resize(const QImage& source, int width, int height) {
    if (source.isNull()) {
        throw std::invalid_argument("cannot resize an empty image");
    }
    if (width < 1 || height < 1) {
        throw std::invalid_argument("target size must be at least 1 by 1 pixel");
    }
    const QImage in = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int in_w = in.width();
    const int in_h = in.height();

    // Horizontal pass: in_h rows of `width` pixels.
    const std::vector<Taps> htaps = compute_taps(in_w, width);
    // Widening the first factor makes the whole product a size_t computation instead of an int
    // one.
    Plane mid(static_cast<std::size_t>(width) * in_h * 4);
    for (int y = 0; y < in_h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const Taps& t = htaps[static_cast<std::size_t>(x)];
            double r = 0, g = 0, b = 0, a = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const QRgb p = row[t.first + static_cast<int>(k)];
                const double w = t.weights[k];
                r += w * qRed(p);
                g += w * qGreen(p);
                b += w * qBlue(p);
                a += w * qAlpha(p);
            }
            double* out = &mid[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }

    // Vertical pass into the result.
    const std::vector<Taps> vtaps = compute_taps(in_h, height);
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const Taps& t = vtaps[static_cast<std::size_t>(y)];
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double c[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* p = &mid[(static_cast<std::size_t>(t.first + static_cast<int>(k)) * width + x) * 4];
                const double w = t.weights[k];
                for (int ch = 0; ch < 4; ++ch) {
                    c[ch] += w * p[ch];
                }
            }
            // Alpha is rounded first because its final byte is the ceiling for the colours: with
            // alpha 100, a colour sum of 103.2 is stored as 100.
            const uchar a = to_channel(c[3]);
            // Premultiplied colour never exceeds alpha; ringing could push it over.
            row[x] =
                qRgba(std::min(to_channel(c[0]), a), std::min(to_channel(c[1]), a), std::min(to_channel(c[2]), a), a);
        }
    }
    return result;
}

}  // namespace brenvik
