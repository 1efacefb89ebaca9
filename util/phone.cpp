#include "util/phone.h"

#include <QChar>
#include <QString>

namespace brenvik {
namespace {

// Decimal digits of any script (Nd) and other digit characters such as
// superscripts and circled digits.
bool is_digit(char32_t c) {
    return QChar::isDigit(c) || QChar::digitValue(c) >= 0;
}

std::string to_utf8(const std::u32string& chars) {
    return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())).toStdString();
}

}  // namespace

std::optional<std::string> sanitize_phone_number(std::optional<std::string_view> phone) {
    if (!phone || phone->empty()) {
        return std::nullopt;
    }
    std::u32string digits;
    for (char32_t c : QString::fromUtf8(phone->data(), static_cast<qsizetype>(phone->size())).toStdU32String()) {
        if (is_digit(c)) {
            digits.push_back(c);
        }
    }
    // Only the character "0" counts as a trunk prefix, and only one is dropped.
    if (!digits.empty() && digits.front() == U'0') {
        digits.erase(0, 1);
    }
    if (digits.size() == 12 && digits.starts_with(U"91")) {
        return to_utf8(digits);
    }
    if (digits.size() == 10) {
        return "91" + to_utf8(digits);
    }
    return std::nullopt;
}

}  // namespace brenvik
