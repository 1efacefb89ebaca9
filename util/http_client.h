// A small HTTP client over libcurl: GET and POST, headers in the given order,
// streamed bodies, redirects followed by hand (so that credentials never reach
// another origin), TLS always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The body bound of a request that sets none: 1 MiB, far beyond any JSON
// answer of the gateway.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = std::size_t{1} << 20;
// The most header bytes one answer may have (curl already bounds each line).
inline constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // The body to send.
    std::string body;
    // A body sent as these pieces one after the other, never joined in
    // memory (the caller keeps them alive); used instead of `body` when not
    // empty.
    std::vector<std::string_view> body_parts;
    // A body produced while it is sent, used instead of the two above when
    // set: `size` bytes (announced as Content-Length up front), asked for in
    // order. `read` writes up to `room` bytes from `offset` and returns how
    // many, at least one before the end. A failure it throws aborts the
    // transfer with that failure's text; the connection is then closed.
    struct BodyStream {
        std::uint64_t size = 0;
        std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t room)> read;
    };
    std::optional<BodyStream> body_stream;
    // Bounds setting up the connection and each wait for response data, not
    // the whole exchange.
    std::chrono::milliseconds timeout{10000};
    // Bounds the answer as a whole: from the moment the whole request (its
    // body included) has gone out to the answer's last byte, on each hop of a
    // redirect chain. A server that sends its answer a byte at a time never
    // trips `timeout`; this ends it. A request without a body counts from its
    // start. None: no bound (a download streamed to a file).
    std::optional<std::chrono::milliseconds> answer_limit;
    // Refuse any URL, first or redirected, that is not https.
    bool https_only = false;
    // Streamed body: chunks go here as they arrive and Response::body stays
    // empty. Returning false aborts the transfer. The body of an error status
    // (400-599) is never streamed: it lands in Response::body (its first
    // 64 KiB), so an error page never reaches a file.
    std::function<bool(std::string_view chunk)> on_body_chunk;
    // Trust anchors for tests: a CA bundle file used instead of the system's
    // roots. Verification itself is never switched off.
    std::string ca_file;
    int max_redirects = 10;
    // Ask for any content encoding curl can undo (sends Accept-Encoding) and
    // hand out the decoded body.
    bool decode_content = false;
    // The most body bytes (after decoding) one answer may have, stored or
    // streamed, the bodies of redirects and error statuses included. An
    // answer announcing more by Content-Length fails before its body is read;
    // one that goes on past it fails as the bound is reached, and its
    // connection is closed (never reused). No bound only for a body streamed
    // to a file.
    std::optional<std::size_t> max_body_bytes = DEFAULT_MAX_BODY_BYTES;
};

struct Response {
    // False when there was no usable response: no connection, time-out,
    // malformed URL, broken transfer, refused redirect.
    bool transport_ok = false;
    long status = 0;
    std::string reason;
    Headers headers;
    std::string body;
    std::string url;  // the final URL after redirects
    // The transfer was stopped because the answer passed max_body_bytes or
    // MAX_HEADER_BYTES.
    bool too_large = false;
    // The transfer was stopped because the answer did not end within
    // Request::answer_limit.
    bool answer_timed_out = false;
    // The whole request, body included, had gone out when the exchange
    // failed: the server may have acted on it, so the outcome is unknown.
    bool request_sent = false;
    // The failure's description: for an error status e.g.
    // "404 Client Error: Not Found for url: http://...", otherwise curl's message.
    std::string error;

    bool is_error_status() const { return status >= 400 && status <= 599; }
    bool ok() const { return transport_ok && !is_error_status(); }
    // Header value, name matched in any case.
    std::optional<std::string> header(std::string_view name) const;
    // The body as text: UTF-8 with invalid bytes replaced by U+FFFD.
    std::string text() const;
};

Response perform(const Request& request);

// The reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view reason_phrase(long status);

}  // namespace brenvik::http
