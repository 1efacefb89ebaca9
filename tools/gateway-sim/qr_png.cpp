/*
 * Encodes text as a QR code and returns it as PNG bytes, drawing each module as a square of
 * module_px pixels on white. Failure to encode or to write the image throws std::runtime_error.
 */
#include "qr_png.h"

#include <QBuffer>
#include <QImage>

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace brenvik::sim {

std::string qr_png(const std::string& text, int module_px) {
    // Version 0 lets libqrencode pick the smallest symbol that fits; the deleter frees it on the
    // throwing paths too.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    if (!code) {
        throw std::runtime_error("the QR code could not be encoded");
    }
    constexpr int quiet_zone = 4;
    const int modules = code->width;
    // The margin counts on both sides: 21 modules at 4 px give (21 + 8) * 4 = 116 pixels.
    const int side = (modules + 2 * quiet_zone) * module_px;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells dark from light; the others carry libqrencode's own marks.
            if ((code->data[y * modules + x] & 1) == 0) {
                continue;
            }
            for (int dy = 0; dy < module_px; ++dy) {
                uchar* line = image.scanLine((y + quiet_zone) * module_px + dy);
                for (int dx = 0; dx < module_px; ++dx) {
                    line[(x + quiet_zone) * module_px + dx] = 0;
                }
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw std::runtime_error("the QR code could not be written as PNG");
    }
    return png.toStdString();
}

}  // namespace brenvik::sim
