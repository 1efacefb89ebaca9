#include "app/dispatch/templates.h"

#include "app/base/program_state.h"
#include "configuration/config.h"
#include "util/stdout_notice.h"

#include <array>
#include <stdexcept>

namespace brenvik {
namespace {

constexpr std::array<std::string_view, 4> kVoucherTypes = {"invoice", "quotation", "purchase_order",
                                                           "payment_reminder"};

// Replaces every occurrence, left to right; inserted text is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to, std::size_t max_size) {
    std::string out;
    std::size_t start = 0;
    const auto fits = [&](std::size_t more) {
        if (more > max_size - out.size()) {
            throw std::length_error("the filled template would be longer than " + std::to_string(max_size) + " bytes");
        }
    };
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, start)) {
        fits(pos - start + to.size());
        out.append(text, start, pos - start);
        out.append(to);
        start = pos + from.size();
    }
    if (start == 0) {
        return;
    }
    fits(text.size() - start);
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::optional<std::string> template_render(std::optional<std::string_view> voucher_type) {
    const std::string_view type = voucher_type.value_or(std::string_view{});
    for (const auto known : kVoucherTypes) {
        if (type != known) {
            continue;
        }
        const Config* snapshot = program_state::startup_snapshot();
        if (!snapshot) {
            return std::nullopt;
        }
        const auto message = snapshot->get({"templates", known, "message"});
        if (!message || message->is_null()) {
            return std::nullopt;
        }
        // A message that is not text is a broken template; the caller reports it.
        return message->get<std::string>();
    }
    // An absent voucher type is written like an empty one.
    print_notice("No template found for voucher type: '" + std::string(type) + "'");
    return std::nullopt;
}

std::string render_template_with_values(const std::optional<std::string>& template_str, const PlaceholderValues& values,
                                        std::size_t max_size) {
    if (!template_str) {
        return {};
    }
    std::string text = *template_str;
    for (const auto& [name, value] : values) {
        replace_all(text, "{{ " + name + " }}", value, max_size);
        replace_all(text, "{{" + name + "}}", value, max_size);
    }
    return text;
}

}  // namespace brenvik
