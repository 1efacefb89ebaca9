#include "app/gateway/gateway_client.h"

#include "app/base/log.h"
#include "app/gateway/gateway_answers.h"
#include "util/http_client.h"
#include "util/phone.h"
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace brenvik {
namespace {

std::mutex timeouts_mutex;
GatewayTimeouts current_timeouts;

// A QR code's PNG is a few kilobytes; this leaves room for any honest
// encoding of the largest image decode_qr_answer accepts.
constexpr std::size_t max_qr_body_bytes = std::size_t{8} << 20;

// The session name as one URL path segment: every byte outside the RFC 3986
// unreserved set is percent-encoded ("/" included), and "." and ".." are
// encoded whole, so the name can never select another endpoint.
std::string path_segment(const std::string& name) {
    if (name == ".")
        return "%2E";
    if (name == "..")
        return "%2E%2E";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

http::Request make_request(const std::string& method, std::string url, http::Headers headers,
                           std::chrono::milliseconds timeout) {
    http::Request request;
    request.method = method;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = timeout;
    request.answer_limit = gateway_timeouts().answer;
    return request;
}

// The description of a failed exchange and what kind of failure it was: an
// error status carries the gateway's reason after the client's account.
void describe_failure(const http::Response& response, SessionCallOutcome& outcome) {
    if (!response.transport_ok) {
        outcome.failure = response.request_sent ? GatewayFailure::outcome_unknown : GatewayFailure::unreachable;
        outcome.description = text::cut_for_log(response.error);
        return;
    }
    outcome.failure = classify_error_answer(response.status, response.body);
    outcome.status = response.status;
    outcome.reason = refusal_reason(response.status, response.body);
    outcome.description = text::cut_for_log(with_reason(response.error, outcome.reason));
}

enum class TextAnswer { failure, success };

// The shared sequence of the JSON operations: exchange, status check, the
// success line (when there is one) before the body is read, then the body as
// JSON. A body that is not JSON fails the operation, or with
// TextAnswer::success comes back as {"answer": its text}. Failures are logged
// with `error_prefix` (unless the caller takes that over) and described in
// `outcome`. The answer's body is bounded by the request's default
// (http::perform fails past it) and its nesting by MAX_JSON_DEPTH, so the
// value can be copied and written into a log line safely.
std::optional<Json> json_exchange(const http::Request& request, const char* success_line,
                                  const std::string& error_prefix, TextAnswer text_answer,
                                  SessionCallOutcome& outcome) {
    outcome.failure = GatewayFailure::none;
    outcome.description.clear();
    outcome.status = 0;
    outcome.reason.clear();
    try {
        const http::Response response = http::perform(request);
        if (!response.ok()) {
            describe_failure(response, outcome);
        } else {
            if (success_line != nullptr) {
                log::info(success_line);
            }
            std::string error;
            if (auto value = parse_json_answer(response.body, error)) {
                return value;
            }
            if (text_answer == TextAnswer::success) {
                return Json{{"answer", send_answer_text(response.body)}};
            }
            outcome.failure = GatewayFailure::refused;
            outcome.description = text::cut_for_log(error);
        }
    } catch (const std::exception& e) {
        outcome.failure = GatewayFailure::unreachable;
        outcome.description = text::cut_for_log(e.what());
    }
    if (!outcome.quiet) {
        log::error(error_prefix + outcome.description);
    }
    return std::nullopt;
}

std::optional<Json> json_operation(const http::Request& request, const char* success_line,
                                   const std::string& error_prefix, TextAnswer text_answer,
                                   SessionCallOutcome* outcome) {
    SessionCallOutcome own;
    return json_exchange(request, success_line, error_prefix, text_answer, outcome ? *outcome : own);
}

bool needs_json_escape(unsigned char c) {
    return c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
}

// Whether `value` is printable ASCII without '"' and '\\'. A data URL is tens
// of megabytes, so eight bytes are tested at a time: a byte is flagged when it
// is below 0x20, has its top bit set, or equals 0x7F, '"' or '\\'.
bool is_plain_json_text(std::string_view value) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::size_t i = 0;
    for (; i + 8 <= value.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, value.data() + i, sizeof w);
        const std::uint64_t flagged = (w & highs) | ((w - 0x20 * ones) & ~w & highs) |
                                      has_zero_byte(w ^ (0x7F * ones)) | has_zero_byte(w ^ (0x22 * ones)) |
                                      has_zero_byte(w ^ (0x5C * ones));
        if (flagged != 0) {
            return false;
        }
    }
    return std::none_of(value.begin() + static_cast<std::ptrdiff_t>(i), value.end(),
                        [](char ch) { return needs_json_escape(static_cast<unsigned char>(ch)); });
}

// The JSON text of a string, as the pieces that make it up. Data URLs need
// no escaping, so they are sent as they are between two quotes instead of
// passing through a JSON value (two more whole copies); anything else is
// escaped into `storage`.
std::vector<std::string_view> json_string_parts(std::string_view value, std::string& storage) {
    if (is_plain_json_text(value)) {
        return {"\"", value, "\""};
    }
    storage = Json(std::string(value)).dump();
    return {storage};
}

using MessageBody = std::variant<std::vector<std::string_view>, http::Request::BodyStream>;

SendResult post_message(const std::string& url, const std::string& api_key, MessageBody body,
                        const std::string& error_prefix, const std::string& log_prefix,
                        const bool* body_failed = nullptr) {
    http::Request request = make_request(
        "POST", url, {{"accept", "application/json"}, {"X-Api-Key", api_key}, {"Content-Type", "application/json"}},
        gateway_timeouts().send);
    if (auto* parts = std::get_if<std::vector<std::string_view>>(&body)) {
        request.body_parts = std::move(*parts);
    } else {
        request.body_stream = std::move(std::get<http::Request::BodyStream>(body));
    }
    const http::Response response = http::perform(request);
    if (!response.ok()) {
        // The description may quote the gateway's reason phrase and reason,
        // and the caller logs it, so it is held to a log line's bound.
        SessionCallOutcome outcome;
        describe_failure(response, outcome);
        SendResult result{response.transport_ok ? static_cast<int>(response.status) : 500,
                          error_prefix + outcome.description, outcome.failure == GatewayFailure::outcome_unknown,
                          outcome.failure, std::nullopt};
        if (body_failed != nullptr && *body_failed) {
            result.failure = GatewayFailure::document_failed;
            result.outcome_unknown = false;
        }
        return result;
    }
    std::string answer = send_answer_text(response.body);
    log::info(log_prefix + std::to_string(response.status) + " - " + answer);
    return {static_cast<int>(response.status), std::move(answer), false, GatewayFailure::none,
            message_id_in(response.body)};
}

std::optional<std::string> chat_id(const std::optional<std::string>& phone) {
    auto number = sanitize_phone_number(phone ? std::optional<std::string_view>(*phone) : std::nullopt);
    if (!number)
        return std::nullopt;
    return *number + "@c.us";
}

}  // namespace

GatewayTimeouts gateway_timeouts() {
    std::lock_guard lock(timeouts_mutex);
    return current_timeouts;
}

void set_gateway_timeouts(const GatewayTimeouts& timeouts) {
    std::lock_guard lock(timeouts_mutex);
    current_timeouts = timeouts;
}

void throw_if_failed(const SessionCallOutcome& outcome) {
    if (outcome.failure != GatewayFailure::none) {
        throw std::runtime_error(outcome.description);
    }
}

DocumentField document_field_of(std::string_view setting) {
    return setting == "data" ? DocumentField::data : DocumentField::url;
}

std::optional<Json> get_status(const std::string& api_key, const std::string& session, const std::string& base_url,
                               SessionCallOutcome* outcome) {
    return json_operation(
        make_request("GET", base_url + "sessions/" + path_segment(session),
                     {{"Accept", "application/json"}, {"X-Api-Key", api_key}}, gateway_timeouts().status),
        "Session status retrieved successfully!", "Error retrieving session status: ", TextAnswer::failure, outcome);
}

std::optional<QImage> get_qr(const std::string& api_key, const std::string& session, const std::string& base_url) {
    const std::string error_prefix = "Error retrieving QR code: ";
    try {
        http::Request request = make_request("GET", base_url + path_segment(session) + "/auth/qr?format=image",
                                             {{"Accept", "image/png"}, {"X-Api-Key", api_key}}, gateway_timeouts().qr);
        request.max_body_bytes = max_qr_body_bytes;
        const http::Response response = http::perform(request);
        if (!response.ok()) {
            SessionCallOutcome outcome;
            describe_failure(response, outcome);
            log::error(error_prefix + outcome.description);
            return std::nullopt;
        }
        if (response.header("Content-Type").value_or("").find("image") == std::string::npos) {
            log::warning("Received non-image content when expecting QR: " + std::to_string(response.status) + " - " +
                         text::first_chars(response.text(), 100));
            return std::nullopt;
        }
        std::string error;
        auto image = decode_qr_answer(response.body, error);
        if (!image) {
            log::error(error_prefix + text::cut_for_log(error));
        }
        return image;
    } catch (const std::exception& e) {
        log::error(error_prefix + text::cut_for_log(e.what()));
        return std::nullopt;
    }
}

std::optional<Json> start_session(const std::string& api_key, const std::string& session, const std::string& base_url,
                                  SessionCallOutcome* outcome) {
    http::Request request =
        make_request("POST", base_url + "sessions/start",
                     {{"Content-Type", "application/json"}, {"X-Api-Key", api_key}}, gateway_timeouts().start);
    request.body = Json{{"name", session}, {"config", Json{{"debug", false}}}}.dump(-1, ' ', false,
                                                                                    Json::error_handler_t::replace);
    return json_operation(request, "Session started successfully!", "Error starting session: ", TextAnswer::success,
                          outcome);
}

std::optional<Json> restart_session(const std::string& api_key, const std::string& session, const std::string& base_url,
                                    SessionCallOutcome* outcome) {
    return json_operation(
        make_request("POST", base_url + "sessions/" + path_segment(session) + "/restart",
                     {{"Accept", "application/json"}, {"X-Api-Key", api_key}}, gateway_timeouts().restart),
        "Session restarted successfully!", "Error restarting session: ", TextAnswer::success, outcome);
}

Json logout(const std::string& api_key, const std::string& session, const std::string& base_url,
            SessionCallOutcome* outcome) {
    http::Request request =
        make_request("POST", base_url + "sessions/logout",
                     {{"Content-Type", "application/json"}, {"X-Api-Key", api_key}}, gateway_timeouts().logout);
    request.body = Json{{"name", session}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    SessionCallOutcome own;
    SessionCallOutcome& result = outcome ? *outcome : own;
    if (auto answer = json_exchange(request, nullptr, "Error during logout: ", TextAnswer::success, result)) {
        return std::move(*answer);
    }
    return Json{{"error", result.description}};
}

SendResult send_text_message(const std::optional<std::string>& phone, const std::string& text,
                             const std::string& api_key, const std::string& session, const std::string& base_url) {
    const auto chat = chat_id(phone);
    if (!chat) {
        return {400, "Invalid phone number format.", false, GatewayFailure::invalid, std::nullopt};
    }
    const std::string body = Json{
        {"chatId", *chat},
        {"reply_to", nullptr},
        {"text", text},
        {"linkPreview", true},
        {"linkPreviewHighQuality", false},
        {"session", session}}.dump();
    return post_message(base_url + "sendText", api_key, std::vector<std::string_view>{body},
                        "Error sending text: ", "Text send response: ");
}

namespace {

std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + 999'999) / 1'000'000) + " MB";
}

struct DocumentBody {
    std::string mimetype;
    std::string name;
};

DocumentBody document_members(const std::optional<std::string>& filename, const std::optional<std::string>& mime_type) {
    return {mime_type && !mime_type->empty() ? *mime_type : "application/pdf",
            filename && !filename->empty() ? *filename : "document.pdf"};
}

// The JSON before the document's text: everything up to the opening quote of
// "url" (or "data").
std::string document_head(const std::string& chat, const DocumentBody& members, DocumentField field) {
    return R"({"chatId":)" + Json(chat).dump() + R"(,"file":{"mimetype":)" + Json(members.mimetype).dump() +
           R"(,"filename":)" + Json(members.name).dump() +
           (field == DocumentField::data ? R"(,"data":)" : R"(,"url":)");
}

// The JSON after the data URL's text, from the closing brace of "file".
std::string document_tail(const std::string& text, const std::string& session) {
    return R"(},"caption":)" + Json(text).dump() + R"(,"session":)" + Json(session).dump() + "}";
}

}  // namespace

SendResult send_whatsapp_message(const std::optional<std::string>& phone, const std::string& text,
                                 std::optional<std::string_view> media_path, const std::optional<std::string>& filename,
                                 const std::string& api_key, const std::string& session, const std::string& base_url,
                                 const std::optional<std::string>& mime_type,
                                 const std::optional<std::string>& /*media_ext*/) {
    const auto chat = chat_id(phone);
    if (!chat) {
        return {400, "Invalid phone number format.", false, GatewayFailure::invalid, std::nullopt};
    }
    if (!media_path || media_path->empty()) {
        return {400, "Media path is required. Text-only is disabled.", false, GatewayFailure::invalid, std::nullopt};
    }
    // The body carries the whole data URL. It is sent as pieces around the
    // caller's data URL, so not even one further copy of it is made.
    const std::string head = document_head(*chat, document_members(filename, mime_type), DocumentField::url);
    const std::string tail = document_tail(text, session);
    std::string escaped;
    std::vector<std::string_view> body{head};
    for (auto part : json_string_parts(*media_path, escaped)) body.push_back(part);
    body.push_back(tail);
    return post_message(base_url + "sendFile", api_key, body, "Error sending media: ", "Media send response: ");
}

SendResult send_whatsapp_message(const std::optional<std::string>& phone, const std::string& text,
                                 const DataUrlDocument& document, const std::optional<std::string>& filename,
                                 const std::string& api_key, const std::string& session, const std::string& base_url,
                                 const std::optional<std::string>& mime_type,
                                 const std::optional<std::string>& /*media_ext*/, DocumentField field) {
    const auto chat = chat_id(phone);
    if (!chat) {
        return {400, "Invalid phone number format.", false, GatewayFailure::invalid, std::nullopt};
    }
    if (document.file_size() > MAX_DOCUMENT_BYTES) {
        return {413,
                "Error sending media: the document is " + megabytes(document.file_size()) +
                    "; the gateway accepts at most " + megabytes(MAX_DOCUMENT_BYTES),
                false, GatewayFailure::too_large, std::nullopt};
    }
    // Three pieces: the JSON up to and into the document's string (the data
    // URL's prefix escaped as JSON, for the "url" form; base64 text never
    // needs escaping), the base64 text read from the file as curl asks for
    // it, and the closing quote with the JSON after it.
    std::string head = document_head(*chat, document_members(filename, mime_type), field);
    if (field == DocumentField::data) {
        head += "\"";
    } else {
        head += Json(document.prefix()).dump();
        head.pop_back();
    }
    const std::string tail = "\"" + document_tail(text, session);
    const std::uint64_t base64_begin = document.prefix().size();
    const std::uint64_t base64_end = document.data_url_size();
    const std::uint64_t tail_begin = head.size() + (base64_end - base64_begin);

    DataUrlReader reader(document);
    bool body_failed = false;
    http::Request::BodyStream body;
    body.size = tail_begin + tail.size();
    body.read = [&](std::uint64_t offset, char* out, std::size_t room) -> std::size_t {
        if (offset < head.size()) {
            const auto n = std::min<std::size_t>(room, head.size() - offset);
            std::memcpy(out, head.data() + offset, n);
            return n;
        }
        if (offset < tail_begin) {
            try {
                return reader.read(base64_begin + (offset - head.size()), out, room);
            } catch (...) {
                body_failed = true;
                throw;
            }
        }
        const auto n = std::min<std::size_t>(room, tail.size() - (offset - tail_begin));
        std::memcpy(out, tail.data() + (offset - tail_begin), n);
        return n;
    };
    return post_message(base_url + "sendFile", api_key, std::move(body),
                        "Error sending media: ", "Media send response: ", &body_failed);
}

}  // namespace brenvik
