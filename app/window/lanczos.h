// Lanczos-3 resampling of a QImage to an exact size (aspect ratio not kept),
// for the header logo and the pairing QR code. Qt's own smooth scaling is
// bilinear; Lanczos keeps edges crisp, which a QR code needs to stay readable.
#pragma once

#include <QImage>

namespace brenvik {

// `source` resampled to `width` by `height` pixels with a Lanczos-3 filter,
// in premultiplied ARGB32 (so transparent pixels do not bleed their colour).
// When shrinking, the filter widens with the scale, as area-aware resamplers
// do. Throws std::invalid_argument for a null source or a size below 1.
QImage lanczos_resize(const QImage& source, int width, int height);

}  // namespace brenvik
