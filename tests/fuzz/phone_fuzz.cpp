// sanitize_phone_number on arbitrary bytes: nothing, or twelve digit
// characters beginning "91" in valid UTF-8; its own output comes back unchanged.
#include "util/phone.h"

#include <QChar>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool is_digit(char32_t c) {
    return QChar::isDigit(c) || QChar::digitValue(c) >= 0;
}

void check_normalised(const std::string& number) {
    const QString text = QString::fromStdString(number);
    if (text.toStdString() != number) {
        std::abort();  // not valid UTF-8
    }
    const std::u32string chars = text.toStdU32String();
    if (chars.size() != 12 || !chars.starts_with(U"91")) {
        std::abort();
    }
    for (const char32_t c : chars) {
        if (!is_digit(c)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto result = brenvik::sanitize_phone_number(input);
    if (!result) {
        return 0;
    }
    check_normalised(*result);
    if (brenvik::sanitize_phone_number(std::string_view(*result)) != result) {
        std::abort();
    }
    return 0;
}
