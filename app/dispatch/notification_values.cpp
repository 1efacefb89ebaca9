#include "app/dispatch/notification_values.h"

#include "util/text.h"

#include <filesystem>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_string(const fs::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace

NotificationValues read_notification_values(const NotificationFile& file) {
    const auto value = [&](std::string_view name, std::string_view when_empty = {}) {
        auto v = file.element_text(name);
        return v && !v->empty() ? *v : std::string(when_empty);
    };
    NotificationValues values;
    values.mobile = value("MOBILE");
    values.voucher = file.element_text("VOUCHER");
    values.party = value("PARTY", "Sir/Madam");
    values.trn_no = value("TRN_NO");
    values.text = value("TEXT");
    values.trn_date = value("TRN_DATE");
    values.amount = value("AMOUNT");
    values.path = value("PATH");
    return values;
}

AttachmentLocation locate_attachment(const std::string& raw_path) {
    AttachmentLocation location;
    const std::string trimmed = text::trim(raw_path);
    if (trimmed.empty()) {
        return location;
    }
    std::vector<fs::path> components;
    for (const auto& component : utf8_path(trimmed)) {
        if (!component.empty()) {
            components.push_back(component);
        }
    }
    location.file_name = components.empty() ? std::string() : utf8_string(components.back());
    location.path = trimmed;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (text::iequals_ascii(utf8_string(components[i]), "export")) {
            fs::path resolved;
            for (std::size_t k = 0; k <= i; ++k) {
                resolved /= components[k];
            }
            resolved /= utf8_path(location.file_name);
            location.path = utf8_string(resolved);
            break;
        }
    }
    return location;
}

}  // namespace brenvik
