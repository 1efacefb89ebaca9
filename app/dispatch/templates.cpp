/*
 * Prepares message templates and fills them with values. kFilledNames decides which placeholders
 * can be filled; prepare_template rewrites those to one spelling and leaves the others out, while
 * warn_unfillable_placeholders logs the ones left out. template_render picks the configured
 * message for a voucher type, and render_template_with_values puts the values in by plain text
 * search. That search knows only two spellings of a placeholder, which is why the rewriting
 * matters.
 */
#include "app/dispatch/templates.h"

#include "app/base/log.h"
#include "app/base/program_state.h"
#include "configuration/config.h"
#include "util/stdout_notice.h"
#include "util/text.h"

#include <algorithm>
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
        // Every append is checked here first, so `out` never exceeds max_size and the subtraction
        // cannot wrap. With a limit of 10 and 7 bytes written, 4 more are refused and 3 still fit.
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
    // `from` is never empty, as it holds the braces, so `start` is still 0 only when nothing was
    // found.
    if (start == 0) {
        return;
    }
    fits(text.size() - start);
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

struct PlaceholderName {
    std::string_view name;
    std::string_view fills_as;
};

// Left the name a template may use, right the value that fills it; several names can share a
// value. Names are compared exactly, case included.
constexpr std::array<PlaceholderName, 10> kFilledNames = {{{"PARTY", "PARTY"},
                                                           {"TRN_NO", "TRN_NO"},
                                                           {"TRN_DATE", "TRN_DATE"},
                                                           {"AMOUNT", "AMOUNT"},
                                                           {"business_name", "business_name"},
                                                           {"quotation_number", "TRN_NO"},
                                                           {"invoice_number", "TRN_NO"},
                                                           {"quotation_date", "TRN_DATE"},
                                                           {"quotation_amount", "AMOUNT"},
                                                           {"amount_due", "AMOUNT"}}};

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// One "{{ name }}" in a template: where it stands and the name inside.
struct Placeholder {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the closing braces
    // Points into the searched text, so it must not outlive that text.
    std::string_view name;
};

// The placeholder at or after `from`: "{{", blanks, a name of letters,
// digits and "_", blanks, "}}". Other braces are text.
std::optional<Placeholder> next_placeholder(std::string_view text, std::size_t from) {
    // Goes on one character after a failed "{{", not two, so that overlapping braces are tried: in
    // "{{{a}}" the attempt at 0 fails and the one at 1 finds "a".
    for (std::size_t open = text.find("{{", from); open != std::string_view::npos; open = text.find("{{", open + 1)) {
        std::size_t i = open + 2;
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t name_begin = i;
        while (i < text.size() && is_name_character(text[i])) ++i;
        const std::size_t name_end = i;
        while (i < text.size() && text[i] == ' ') ++i;
        if (name_end > name_begin && text.substr(i, 2) == "}}") {
            return Placeholder{open, i + 2, text.substr(name_begin, name_end - name_begin)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> filled_placeholder_name(std::string_view name) {
    for (const auto& known : kFilledNames) {
        if (known.name == name) {
            return known.fills_as;
        }
    }
    return std::nullopt;
}

std::vector<std::string> unfillable_placeholders(std::string_view template_text) {
    std::vector<std::string> names;
    // Lists each name once, in the order of first appearance.
    for (auto p = next_placeholder(template_text, 0); p; p = next_placeholder(template_text, p->end)) {
        if (!filled_placeholder_name(p->name) && std::find(names.begin(), names.end(), p->name) == names.end()) {
            names.emplace_back(p->name);
        }
    }
    return names;
}

namespace {

std::string prepare_once(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Everything in `text` before `copied` has been written or dropped. It may run ahead of
    // p->end, but only over blanks and a line end, so the next placeholder never begins before it.
    std::size_t copied = 0;
    for (auto p = next_placeholder(text, 0); p; p = next_placeholder(text, p->end)) {
        out.append(text, copied, p->begin - copied);
        copied = p->end;
        if (const auto fills_as = filled_placeholder_name(p->name)) {
            // Written without blanks and under the value's own name, a spelling the renderer
            // searches for: "{{  invoice_number }}" becomes "{{TRN_NO}}".
            out.append("{{").append(*fills_as).append("}}");
            continue;
        }
        // Left out with the blank before it, or else the blank after it.
        const std::size_t kept = out.size();
        while (!out.empty() && is_blank(out.back())) out.pop_back();
        if (out.size() == kept) {
            while (copied < text.size() && is_blank(text[copied])) ++copied;
        }
        // A line that held only placeholders left out goes as a whole.
        const bool line_start = out.empty() || out.back() == '\n';
        if (!line_start) {
            continue;
        }
        // Dropping this line end removes the emptied line: "A\n{{x}}\nB" becomes "A\nB". With two
        // such placeholders on a line, the first finds no line end yet and the second drops it.
        if (text.substr(copied, 1) == "\n") {
            copied += 1;
        } else if (text.substr(copied, 2) == "\r\n") {
            copied += 2;
        } else if (copied == text.size() && !out.empty()) {
            out.pop_back();  // the last line: the line end before it goes
            if (!out.empty() && out.back() == '\r')
                out.pop_back();
        }
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace

std::string prepare_template(std::string_view text) {
    // Runs even when every placeholder can be filled, because the fillable ones still have to be
    // rewritten.
    std::string out = prepare_once(text);
    // Leaving one out can join the text around it into another ("{{a{{x}}}}");
    // each pass leaves at least one more out.
    while (!unfillable_placeholders(out).empty()) {
        out = prepare_once(out);
    }
    return out;
}

void warn_unfillable_placeholders(const Config& config) {
    const auto templates = config.get({"templates"});
    if (!templates || !templates->is_object()) {
        return;
    }
    // Goes through all entries under "templates", not only the known voucher types; an entry
    // without a text message is passed over.
    for (auto it = templates->begin(); it != templates->end(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        const auto message = it->find("message");
        if (message == it->end() || !message->is_string()) {
            continue;
        }
        for (const auto& name : unfillable_placeholders(message->get_ref<const std::string&>())) {
            log::warning("Template '" + it.key() + "' has the placeholder {{" + name +
                         "}}, which Brenvik cannot fill: it is left out of the message.");
        }
    }
}

// The type matches in any ASCII case, and the spelling in kVoucherTypes is the key looked up:
// "INVOICE" reads templates, invoice, message. A missing snapshot or message gives nothing
// silently; only an unknown type prints the notice.
std::optional<std::string> template_render(std::optional<std::string_view> voucher_type) {
    const std::string_view type = voucher_type.value_or(std::string_view{});
    for (const auto known : kVoucherTypes) {
        if (!text::iequals_ascii(type, known)) {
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
    // Only one blank on each side or none is recognised; "{{  PARTY  }}" would stay as text unless
    // prepare_template had rewritten it. Growing past max_size throws std::length_error from
    // replace_all.
    for (const auto& [name, value] : values) {
        replace_all(text, "{{ " + name + " }}", value, max_size);
        replace_all(text, "{{" + name + "}}", value, max_size);
    }
    return text;
}

}  // namespace brenvik
