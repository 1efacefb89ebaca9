#include "app/gateway/gateway_answers.h"

#include "util/bounded_json.h"
#include "util/text.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace brenvik {
namespace {

// A QR code is a few hundred pixels wide; anything past this is refused
// before decoding so a hostile answer cannot exhaust memory.
constexpr qint64 max_qr_pixels = 4096LL * 4096LL;

}  // namespace

std::optional<Json> parse_json_answer(std::string_view body, std::string& error) {
    try {
        return parse_json_bounded<Json>(body);
    } catch (const Json::exception& e) {
        // The reader's message quotes the bytes near the fault as they are.
        error = text::decode_utf8_lossy(e.what());
    } catch (const JsonTooDeep& e) {
        error = e.what();
    }
    return std::nullopt;
}

std::optional<QImage> decode_qr_answer(std::string_view body, std::string& error) {
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > max_qr_pixels) {
        error = "the image is too large (" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + ")";
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        error = "the image cannot be decoded: " + reader.errorString().toStdString();
        return std::nullopt;
    }
    return image;
}

std::string send_answer_text(std::string_view body) {
    return text::first_chars(text::decode_utf8_lossy(body), 500);
}

}  // namespace brenvik
