/*
 * Splits dotted version text into whole numbers, and compares or prints versions by them.
 * is_newer_version() and normal_version() both go through parse_version(), so text it refuses
 * makes them throw std::invalid_argument too.
 */
#include "app/update/updater.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace brenvik {
namespace {

std::invalid_argument not_a_version(const std::string& text) {
    return std::invalid_argument("'" + text + "' is not a version of dotted whole numbers");
}

// The first differing component decides: 1.10 against 1.9 gives 1, since 10 > 9 as numbers, and
// 1.2 against 1.2.0 gives 0.
int compare_versions(const std::vector<unsigned long long>& a, const std::vector<unsigned long long>& b) {
    const auto length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = i < a.size() ? a[i] : 0ULL;
        const auto y = i < b.size() ? b[i] : 0ULL;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace

std::vector<unsigned long long> parse_version(const std::string& text) {
    std::vector<unsigned long long> components;
    std::size_t start = 0;
    while (true) {
        // Without a further dot find() gives npos, cut here to the text's size. "1." leaves an
        // empty last component, which is refused.
        const auto end = std::min(text.find('.', start), text.size());
        const char* first = text.data() + start;
        const char* last = text.data() + end;
        // from_chars alone would read "3beta" as 3; a number too large for the type fails there.
        const bool digits_only = first != last && std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; });
        unsigned long long value = 0;
        if (!digits_only || std::from_chars(first, last, value).ec != std::errc{}) {
            throw not_a_version(text);
        }
        components.push_back(value);
        if (end == text.size()) {
            return components;
        }
        start = end + 1;
    }
}

bool is_newer_version(const std::string& candidate, const std::string& current) {
    return compare_versions(parse_version(candidate), parse_version(current)) > 0;
}

// Leading zeros go, trailing components stay: "01.2.0" becomes "1.2.0".
std::string normal_version(const std::string& text) {
    std::string out;
    for (const auto component : parse_version(text)) {
        if (!out.empty()) {
            out += '.';
        }
        out += std::to_string(component);
    }
    return out;
}

}  // namespace brenvik
