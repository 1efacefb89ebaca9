// The QR code on screen, after resizing, still reads back to its payload.
#include "tests/window/window_fixture.h"

#include <QLabel>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

#include <memory>

namespace brenvik::testing {
namespace {

// The code as the gateway sends it: one pixel per module, a 4-module margin.
QImage encode_qr(const std::string& payload, int pixels_per_module) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    EXPECT_NE(code, nullptr);
    const int margin = 4;
    const int modules = code->width + 2 * margin;
    QImage image(modules * pixels_per_module, modules * pixels_per_module, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1) {
                for (int dy = 0; dy < pixels_per_module; ++dy) {
                    for (int dx = 0; dx < pixels_per_module; ++dx) {
                        image.setPixel((x + margin) * pixels_per_module + dx, (y + margin) * pixels_per_module + dy,
                                       qRgb(0, 0, 0));
                    }
                }
            }
        }
    }
    return image;
}

std::string read_qr(const QImage& shown) {
    const QImage gray = shown.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(false);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? result.text() : std::string();
}

struct ScanCase {
    const char* name;
    int pixels_per_module;
};

class QrScan : public WindowTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(QrScan, shown_code_decodes_to_the_payload) {
    const std::string payload = "2@Jk3vQ9pL0xBrenvikPairing,Yx8fK2mN4qR7sT1uV5wZ=,cD3eF6gH9jK=";
    const QImage sent = encode_qr(payload, GetParam().pixels_per_module);
    ASSERT_EQ(read_qr(sent), payload);  // the fixture itself reads

    make_window();
    window_->update_ui("qr:" + png_base64(sent));
    const QPixmap shown = child<QLabel>("qr_lbl")->pixmap();
    ASSERT_EQ(shown.size(), QSize(350, 350));
    EXPECT_EQ(read_qr(shown.toImage()), payload);
}

INSTANTIATE_TEST_SUITE_P(Scales, QrScan,
                         ::testing::Values(ScanCase{"one_pixel_modules_grown", 1},
                                           ScanCase{"four_pixel_modules_grown", 4}, ScanCase{"large_code_shrunk", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
