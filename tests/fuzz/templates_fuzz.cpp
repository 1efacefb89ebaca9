// Template filling on arbitrary text. The input is NUL-separated: the
// template, then up to five placeholder names and values in turn. Filling
// throws nothing but the refusal of a text past the bound; valid UTF-8 in
// gives valid UTF-8 out; a template without "{{" and a fill without values
// leave the text as it is. Preparing a template (older names, unfillable
// placeholders left out) never lengthens it and leaves nothing unfillable.
#include "app/dispatch/templates.h"
#include "tests/fuzz/fuzz_checks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using brenvik::fuzz::is_valid_utf8;
using brenvik::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    while (true) {
        const auto nul = input.find('\0');
        pieces.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos) {
            break;
        }
        input.remove_prefix(nul + 1);
    }
    const std::string template_text = pieces.front();
    brenvik::PlaceholderValues values;
    bool all_valid = is_valid_utf8(template_text);
    // The notification handler fills five placeholders.
    for (std::size_t i = 1; i + 1 < pieces.size() && values.size() < 5; i += 2) {
        values.emplace_back(pieces[i], pieces[i + 1]);
        all_valid = all_valid && is_valid_utf8(pieces[i]) && is_valid_utf8(pieces[i + 1]);
    }

    // The template as the road fills it: never longer, nothing left in it
    // that cannot be filled, still valid UTF-8.
    const std::string prepared = brenvik::prepare_template(template_text);
    require(prepared.size() <= template_text.size(), "preparing never lengthens a template");
    require(brenvik::unfillable_placeholders(prepared).empty(), "no unfillable placeholder is left");
    if (is_valid_utf8(template_text)) {
        require(is_valid_utf8(prepared), "valid UTF-8 in gives valid UTF-8 out when prepared");
    }

    // A smaller bound than the program's keeps every run fast.
    constexpr std::size_t bound = 64 * 1024;
    std::string filled;
    try {
        filled = brenvik::render_template_with_values(template_text, values, bound);
    } catch (const std::length_error&) {
        return 0;  // the values multiplied the text past the bound
    }
    require(filled.size() <= std::max(template_text.size(), bound), "the bound holds");
    if (all_valid) {
        require(is_valid_utf8(filled), "valid UTF-8 in gives valid UTF-8 out");
    }
    if (template_text.find("{{") == std::string::npos) {
        require(filled == template_text, "a template without placeholders is unchanged");
    }
    require(brenvik::render_template_with_values(template_text, {}, bound) == template_text,
            "no values leave the template unchanged");
    require(brenvik::render_template_with_values(std::nullopt, values, bound).empty(), "no template gives empty text");
    return 0;
}
