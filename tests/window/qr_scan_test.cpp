// The QR code on screen, after resizing, still reads back to its payload, also
// when a short window draws it at its least size.
#include "app/window/qr_label.h"
#include "tests/window/window_fixture.h"

#include <QApplication>
#include <QLabel>

// Has to stand before the ZXing header, where it makes text() return a UTF-8 std::string, the type
// read_qr hands back.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

#include <memory>

namespace brenvik::testing {
namespace {

// The code as the gateway sends it: one pixel per module, a 4-module margin.
QImage encode_qr(const std::string& payload, int pixels_per_module) {
    // The library allocates the code in C, so it must be released with QRcode_free, not delete.
    // Version 0 lets it pick the smallest version that holds the payload.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    EXPECT_NE(code, nullptr);
    const int margin = 4;
    const int modules = code->width + 2 * margin;
    QImage image(modules * pixels_per_module, modules * pixels_per_module, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of a module's byte says whether it is dark; the others hold
            // unrelated flags.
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
    // The view only points into gray, which must outlive it. QImage pads rows to 4 bytes, so the
    // stride is passed too: a row 350 wide takes 352 bytes.
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // The code has to read without the decoder's slower, more thorough search.
    hints.setTryHarder(false);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // A failed read gives an empty string, which matches none of the payloads.
    return result.isValid() ? result.text() : std::string();
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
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
    window_->update_ui(SessionState::pairing(sent));
    const QPixmap shown = child<QLabel>("qr_lbl")->pixmap();
    ASSERT_EQ(shown.size(), QSize(350, 350));
    EXPECT_EQ(read_qr(shown.toImage()), payload);
}

// The payload's 61 bytes need 33 modules, 41 with the margin. The images sent are thus 41, 164 and
// 492 pixels wide: two are enlarged to 350 and one is reduced.
INSTANTIATE_TEST_SUITE_P(Scales, QrScan,
                         ::testing::Values(ScanCase{"one_pixel_modules_grown", 1},
                                           ScanCase{"four_pixel_modules_grown", 4}, ScanCase{"large_code_shrunk", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QrScan, a_code_drawn_at_its_least_size_in_the_smallest_window_still_decodes) {
    // As long as a pairing code is: a reference and three keys.
    const std::string payload = "2@" + std::string(160, 'Q') + "," + std::string(44, 'k') + "," + std::string(44, 'p') +
                                "," + std::string(44, 'i');
    // These 297 bytes need 69 modules, 77 with the margin, so each module gets far fewer pixels
    // than in the cases above.
    window::MainWindow& w = make_window();
    w.update_ui(SessionState::pairing(encode_qr(payload, 1)));
    w.resize(w.minimumSize());
    // A resize can post further layout events, so several rounds are run before the drawn size is
    // read.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    auto* qr = child<window::QrLabel>("qr_lbl");
    const QRect drawn = qr->drawn_rect();
    ASSERT_LT(drawn.height(), 350) << "the window's least height draws the code smaller";
    EXPECT_GE(drawn.height(), window::QrLabel::kLeastSide);
    // Grabs what the label paints, not its pixmap, so the reduced drawing itself is decoded.
    EXPECT_EQ(read_qr(qr->grab(drawn).toImage()), payload);
}

}  // namespace
}  // namespace brenvik::testing
