#include "app/dispatch/notification_values.h"

#include "util/text.h"
#include "util/utf8_path.h"

#include <filesystem>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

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
    for (const auto& component : to_path(trimmed)) {
        if (!component.empty()) {
            components.push_back(component);
        }
    }
    location.file_name = components.empty() ? std::string() : path_to_utf8(components.back());
    location.path = trimmed;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (text::iequals_ascii(path_to_utf8(components[i]), "export")) {
            fs::path resolved;
            for (std::size_t k = 0; k <= i; ++k) {
                resolved /= components[k];
            }
            resolved /= to_path(location.file_name);
            location.path = path_to_utf8(resolved);
            break;
        }
    }
    return location;
}

}  // namespace brenvik
