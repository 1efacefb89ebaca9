#include "util/phone.h"

#include <gtest/gtest.h>

#include <cctype>

namespace brenvik {
namespace {

const std::string D = "9876543210";
const std::string devanagari_d =
    "\xE0\xA5\xAF\xE0\xA5\xAE\xE0\xA5\xAD\xE0\xA5\xAC\xE0\xA5\xAB"
    "\xE0\xA5\xAA\xE0\xA5\xA9\xE0\xA5\xA8\xE0\xA5\xA7\xE0\xA5\xA6";  // ९८७६५४३२१०

struct PhoneCase {
    const char* what;
    std::optional<std::string> input;
    std::optional<std::string> expected;
};

class SanitizePhoneNumber : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(SanitizePhoneNumber, follows_the_normalisation_rules) {
    const auto& c = GetParam();
    const auto input = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
    EXPECT_EQ(sanitize_phone_number(input), c.expected) << c.what;
}

std::string case_name(const ::testing::TestParamInfo<PhoneCase>& info) {
    std::string name = info.param.what;
    for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizePhoneNumber,
    ::testing::Values(PhoneCase{"plus, 91, blank, two groups", "+91 98765 43210", "91" + D},
                      PhoneCase{"leading zero", "0" + D, "91" + D}, PhoneCase{"ten digits alone", D, "91" + D},
                      PhoneCase{"zero then 91 then ten", "091" + D, "91" + D},
                      PhoneCase{"two zeros then 91 then ten", "0091" + D, std::nullopt},
                      PhoneCase{"ten digits beginning 91", "9123456789", "919123456789"},
                      PhoneCase{"eleven digits", "98765432101", std::nullopt},
                      PhoneCase{"twelve digits not 91", "929876543210", std::nullopt},
                      PhoneCase{"two zeros then nine", "00987654321", "910987654321"},
                      PhoneCase{"empty", "", std::nullopt}, PhoneCase{"absent", std::nullopt, std::nullopt},
                      PhoneCase{"letters only", "abcdef", std::nullopt}, PhoneCase{"single zero", "0", std::nullopt},
                      PhoneCase{"brackets and dashes", "(0) 98765-43210", "91" + D},
                      PhoneCase{"ten Devanagari digits keep their characters", devanagari_d, "91" + devanagari_d},
                      // A Devanagari zero is a digit but not the "0" that is dropped.
                      PhoneCase{"Devanagari zero is not dropped", "\xE0\xA5\xA6" + D.substr(1),
                                "91\xE0\xA5\xA6" + D.substr(1)},
                      PhoneCase{"superscript digits count", "98765432\xC2\xB9\xC2\xB2", "9198765432\xC2\xB9\xC2\xB2"},
                      PhoneCase{"fullwidth digits count", "\xEF\xBC\x99\xEF\xBC\x98" + D.substr(2),
                                "91\xEF\xBC\x99\xEF\xBC\x98" + D.substr(2)},
                      PhoneCase{"vulgar fractions are not digits",
                                "98765432\xC2\xBD"
                                "10",
                                "91" + D.substr(0, 8) + "10"},
                      PhoneCase{"invalid bytes are dropped",
                                "98765\xFF"
                                "43210",
                                "91" + D}),
    case_name);

}  // namespace
}  // namespace brenvik
