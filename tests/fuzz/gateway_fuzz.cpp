// The gateway answer readers on arbitrary bodies: the JSON result of the
// session operations and what the status worker reads from it, the QR image
// and the text a send keeps (with its message id, and the body's reason as a
// refusal). The first byte picks the reader. A JSON answer
// is accepted only when it is JSON nested at most MAX_JSON_DEPTH levels, and
// exactly then when it holds no NUL byte (checked against the parser's own
// event stream); whatever reaches a log line is valid UTF-8 within its bound.
#include "app/gateway/gateway_answers.h"
#include "app/gateway/gateway_refusal.h"
#include "app/supervision/session_status.h"
#include "tests/fuzz/fuzz_checks.h"
#include "util/bounded_json.h"
#include "util/text.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

using brenvik::Json;
using brenvik::fuzz::is_valid_utf8;
using brenvik::fuzz::require;

namespace {

// The deepest nesting the parser reports for a text, without building it.
struct DepthMeter : nlohmann::json_sax<Json> {
    std::size_t depth = 0, deepest = 0;
    bool open() {
        deepest = std::max(deepest, ++depth);
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// A text for a log line: the cut text, its note and at most a short fixed
// prefix of the program's own.
void check_log_text(const std::string& line) {
    require(is_valid_utf8(line), "a log text is valid UTF-8");
    const auto chars = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    require(static_cast<std::size_t>(chars) <= brenvik::text::LOG_TEXT_LIMIT + 100,
            "a log text stays within its bound");
}

void check_json_answer(std::string_view body) {
    std::string error;
    const auto value = brenvik::parse_json_answer(body, error);
    DepthMeter meter;
    const bool is_json = Json::sax_parse(body, &meter);
    const bool within_bound = is_json && meter.deepest <= brenvik::MAX_JSON_DEPTH;
    require(!value || within_bound, "an answer is read only when it is JSON within the depth bound");
    // The parser ends its input at a NUL byte outside a string and ignores
    // what follows; the depth scan looks at the whole text, so such a tail
    // may still refuse the answer.
    if (body.find('\0') == std::string_view::npos) {
        require(value.has_value() == within_bound, "an answer is read exactly when it is JSON within the depth bound");
    }
    if (!value) {
        require(!error.empty(), "a refused answer says why");
        check_log_text(brenvik::text::cut_for_log(error));
        return;
    }
    check_log_text(brenvik::answer_for_log(*value));
    brenvik::is_empty_result(value);
    try {
        const std::string status = brenvik::session_status_of(value);
        require(is_valid_utf8(status), "the status is text");
        check_log_text(brenvik::text::cut_for_log(status));
    } catch (const std::runtime_error& e) {
        check_log_text(e.what());
    }
}

void check_qr_answer(std::string_view body) {
    std::string error;
    const auto image = brenvik::decode_qr_answer(body, error);
    if (image) {
        require(static_cast<long long>(image->width()) * image->height() <= 4096LL * 4096LL,
                "a decoded QR image is within the pixel bound");
    } else {
        require(!error.empty(), "a refused image says why");
    }
}

void check_send_answer(std::string_view body) {
    const std::string kept = brenvik::send_answer_text(body);
    require(is_valid_utf8(kept), "a send keeps valid UTF-8");
    const auto chars = std::count_if(kept.begin(), kept.end(), [](char c) { return (c & 0xC0) != 0x80; });
    require(chars <= 500, "a send keeps at most 500 characters");
    require(brenvik::text::decode_utf8_lossy(body).starts_with(kept), "a send keeps the start of the answer");
    check_log_text(brenvik::text::cut_for_log(brenvik::text::decode_utf8_lossy(body)));
    if (const auto id = brenvik::message_id_in(body)) {
        require(is_valid_utf8(*id), "a message id is valid UTF-8");
        require(id->size() <= 4 * 200, "a message id is at most 200 characters");
    }
    // The same body as a refusal's: its reason stands on one log line.
    for (const long status : {401L, 413L, 422L, 500L}) {
        const std::string reason = brenvik::refusal_reason(status, body);
        require(is_valid_utf8(reason), "a refusal's reason is valid UTF-8");
        require(reason.find_first_of("\r\n") == std::string::npos, "a refusal's reason is one line");
        const auto chars = std::count_if(reason.begin(), reason.end(), [](char c) { return (c & 0xC0) != 0x80; });
        require(static_cast<std::size_t>(chars) <= brenvik::REFUSAL_REASON_CHARS + 40,
                "a refusal's reason stays within its bound");
        brenvik::classify_error_answer(status, body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            check_json_answer(body);
            break;
        case 1:
            check_send_answer(body);
            break;
        default:
            check_qr_answer(body);
            break;
    }
    return 0;
}
