#include "util/http_client.h"

#include "util/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace brenvik::http {
namespace {

// Largest piece curl hands a request body to the socket in (its maximum is
// 2 MiB).
constexpr long UPLOAD_BUFFER_SIZE = 1L << 20;
// A body up to this size goes out in one piece with the request's headers
// (curl puts a body it holds in memory into the same send when it is smaller
// than 64 KiB); larger ones and streamed documents are read as they go out.
constexpr curl_off_t JOINED_BODY_LIMIT = 60 * 1024;

using Clock = std::chrono::steady_clock;

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return text::iequals_ascii(h.first, name); });
}

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Scheme, host and port of a URL, for comparing origins.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
        return {};
    }
    std::string out(value);
    curl_free(value);
    return out;
}

// Parses an absolute http(s) URL. On failure `error` gets the description.
std::optional<Origin> parse_origin(const std::string& url, std::string& error) {
    if (url.find("://") == std::string::npos) {
        error = "Invalid URL '" + url + "': No scheme supplied";
        return std::nullopt;
    }
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        error = "Invalid URL '" + url + "': " + curl_url_strerror(rc);
        return std::nullopt;
    }
    Origin origin{url_part(handle.get(), CURLUPART_SCHEME), url_part(handle.get(), CURLUPART_HOST),
                  url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    std::transform(origin.scheme.begin(), origin.scheme.end(), origin.scheme.begin(), ::tolower);
    std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(), ::tolower);
    if (origin.scheme != "http" && origin.scheme != "https") {
        error = "No connection adapters were found for '" + url + "'";
        return std::nullopt;
    }
    if (origin.host.empty()) {
        error = "Invalid URL '" + url + "': No host supplied";
        return std::nullopt;
    }
    return origin;
}

// One request/response exchange (one hop of a redirect chain).
struct Exchange {
    Exchange(const Request& r, std::chrono::milliseconds t) : request(r), timeout(t) {}
    const Request& request;
    std::chrono::milliseconds timeout;
    Clock::time_point last_activity = Clock::now();
    curl_off_t moved = -1;
    bool idle_timeout = false;
    // The request body's size, and whether all of it has gone out.
    curl_off_t upload_total = 0;
    bool body_sent = false;
    // Since when the answer limit counts: the whole request went out (for a
    // request without a body, its start), or the answer began before that
    // (a server answering early).
    std::optional<Clock::time_point> answer_clock;
    bool answer_began_early = false;
    bool answer_timeout = false;
    bool consumer_aborted = false;
    std::size_t header_bytes = 0;
    std::size_t body_bytes = 0;
    // Why the answer was refused as too large; empty while it is not.
    std::string too_large;

    long status = 0;
    std::string reason;
    Headers headers;
    std::string body;

    void touch() { last_activity = Clock::now(); }
    bool idle_too_long() const { return Clock::now() - last_activity >= timeout; }
    void start_answer_clock() {
        if (!answer_clock) {
            answer_clock = Clock::now();
        }
    }
    void note_answer_began() {
        if (!answer_clock) {
            answer_began_early = true;
            start_answer_clock();
        }
    }
    void note_uploaded(curl_off_t uploaded) {
        if (uploaded >= upload_total) {
            body_sent = upload_total > 0;
            start_answer_clock();
        }
    }
    bool answer_too_long() const {
        return request.answer_limit && answer_clock && Clock::now() - *answer_clock >= *request.answer_limit;
    }

    bool is_followed_redirect() const {
        return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
               has_header(headers, "Location");
    }
};

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A Content-Length past the body bound, read as curl will read it; a value
// too large for any integer is past every bound.
bool announces_too_much(std::string_view value, std::size_t bound) {
    unsigned long long length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range) {
        return true;
    }
    return ec == std::errc() && end != value.data() && length > bound;
}

// Returning anything but the size given makes curl end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    ex.touch();
    ex.note_answer_began();
    const std::string_view line(data, size * count);
    ex.header_bytes += line.size();
    if (ex.header_bytes > MAX_HEADER_BYTES) {
        ex.too_large = "The answer's headers are larger than " + std::to_string(MAX_HEADER_BYTES) + " bytes";
        return 0;
    }
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim one may have come before).
        ex.headers.clear();
        ex.reason.clear();
        const auto first_space = line.find(' ');
        if (first_space != std::string_view::npos) {
            const auto rest = line.substr(first_space + 1);
            const auto second_space = rest.find(' ');
            ex.status = std::atol(std::string(rest.substr(0, second_space)).c_str());
            if (second_space != std::string_view::npos) {
                ex.reason = std::string(trim_view(rest.substr(second_space + 1)));
            }
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view name = trim_view(line.substr(0, colon));
        const std::string_view value = trim_view(line.substr(colon + 1));
        const auto& bound = ex.request.max_body_bytes;
        if (bound && text::iequals_ascii(name, "Content-Length") && announces_too_much(value, *bound)) {
            ex.too_large = "The answer is larger than " + std::to_string(*bound) +
                           " bytes (Content-Length: " + std::string(value.substr(0, 40)) + ")";
            return 0;
        }
        ex.headers.emplace_back(std::string(name), std::string(value));
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    ex.touch();
    const std::string_view chunk(data, size * count);
    ex.body_bytes += chunk.size();
    if (const auto& bound = ex.request.max_body_bytes; bound && ex.body_bytes > *bound) {
        ex.too_large = "The answer is larger than " + std::to_string(*bound) + " bytes; reading stopped there";
        return 0;
    }
    if (ex.is_followed_redirect()) {
        return chunk.size();  // the body of a redirect is not the answer
    }
    const bool error_status = ex.status >= 400 && ex.status <= 599;
    if (ex.request.on_body_chunk && error_status) {
        constexpr std::size_t kept_error_body = 64 * 1024;
        ex.body.append(chunk.substr(0, kept_error_body - std::min(kept_error_body, ex.body.size())));
        return chunk.size();
    }
    if (ex.request.on_body_chunk) {
        if (!ex.request.on_body_chunk(chunk)) {
            ex.consumer_aborted = true;
            return 0;
        }
        return chunk.size();
    }
    ex.body.append(chunk);
    return chunk.size();
}

// The idle timer: aborts when no byte moved in either direction for the
// time-out. curl's low-speed limit is a moving average and reacts late to a
// stall after a burst. Bytes that keep coming do not hold off the answer
// limit.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& ex = *static_cast<Exchange*>(user);
    ex.note_uploaded(ulnow);
    if (ex.answer_too_long()) {
        ex.answer_timeout = true;
        return 1;
    }
    if (dlnow + ulnow != ex.moved) {
        ex.moved = dlnow + ulnow;
        ex.touch();
        return 0;
    }
    if (ex.idle_too_long()) {
        ex.idle_timeout = true;
        return 1;
    }
    return 0;
}

std::optional<std::string> build_headers(const Headers& headers, Slist& list) {
    auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    for (const auto& [name, value] : headers) {
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            return "Invalid header '" + name + "': line breaks are not allowed in header names or values";
        }
        // "Name;" is curl's way to send a header with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Send the given headers and no others of curl's own choosing.
    if (!has_header(headers, "Accept"))
        add("Accept:");
    if (!has_header(headers, "Content-Type"))
        add("Content-Type:");
    if (!has_header(headers, "Expect"))
        add("Expect:");
    return std::nullopt;
}

struct Hop {
    std::string method;
    std::string url;
    Headers headers;
    std::vector<std::string_view> body;
    const Request::BodyStream* stream = nullptr;  // instead of `body` when set
};

// Feeds the body pieces, or the body stream, to curl in order; seekable so
// curl can resend.
struct BodyReader {
    const std::vector<std::string_view>& parts;
    const Request::BodyStream* stream;
    curl_off_t position = 0;
    // Why the stream stopped the transfer, when it did.
    std::optional<std::string> failure;

    curl_off_t total() const {
        if (stream != nullptr) {
            return static_cast<curl_off_t>(stream->size);
        }
        curl_off_t n = 0;
        for (auto p : parts) n += static_cast<curl_off_t>(p.size());
        return n;
    }
};

size_t read_stream(BodyReader& reader, char* buffer, size_t room) {
    const auto left = static_cast<std::uint64_t>(reader.total() - reader.position);
    if (left == 0 || room == 0) {
        return 0;
    }
    try {
        const auto offset = static_cast<std::uint64_t>(reader.position);
        const size_t got =
            reader.stream->read(offset, buffer, static_cast<size_t>(std::min<std::uint64_t>(room, left)));
        if (got == 0) {
            reader.failure = "the request body ended " + std::to_string(left) + " bytes early";
            return CURL_READFUNC_ABORT;
        }
        reader.position += static_cast<curl_off_t>(got);
        return got;
    } catch (const std::exception& e) {
        reader.failure = e.what();
    } catch (...) {
        reader.failure = "the request body could not be produced";
    }
    return CURL_READFUNC_ABORT;
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
    auto& reader = *static_cast<BodyReader*>(user);
    const size_t room = size * count;
    if (reader.stream != nullptr) {
        return read_stream(reader, buffer, room);
    }
    size_t written = 0;
    curl_off_t start = 0;
    for (auto part : reader.parts) {
        const auto end = start + static_cast<curl_off_t>(part.size());
        if (reader.position < end && written < room) {
            const auto offset = static_cast<size_t>(reader.position - start);
            const size_t n = std::min(room - written, part.size() - offset);
            std::memcpy(buffer + written, part.data() + offset, n);
            written += n;
            reader.position += static_cast<curl_off_t>(n);
        }
        start = end;
    }
    return written;
}

int seek_body(void* user, curl_off_t offset, int origin) {
    auto& reader = *static_cast<BodyReader*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > reader.total()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    reader.position = offset;
    return CURL_SEEKFUNC_OK;
}

// Why a trickling answer was cut off. When the whole request had gone out,
// the server may have acted on it: the outcome is unknown.
std::string answer_timeout_description(const Exchange& ex, const std::string& url) {
    std::string came = std::to_string(ex.body_bytes);
    if (!ex.is_followed_redirect()) {
        for (const auto& [name, value] : ex.headers) {
            if (text::iequals_ascii(name, "Content-Length")) {
                came += " of " + value.substr(0, 20);
                break;
            }
        }
    }
    std::string error = "Answer timed out: the answer from " + url + " did not end within " +
                        std::to_string(ex.request.answer_limit->count()) + " ms after " +
                        (ex.answer_began_early ? "it began" : "the request went out") + " (" + came +
                        " body bytes came)";
    if (ex.body_sent) {
        error += "; outcome unknown: the request had gone out whole";
    }
    return error;
}

// Runs one hop: `ex` receives the status, headers and body, `error` the
// description of a failed transfer.
CURLcode run_hop(const Request& request, const Hop& hop, Exchange& ex, std::string& error) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        error = "Could not create an HTTP handle";
        return CURLE_FAILED_INIT;
    }
    Slist headers;
    if (auto bad = build_headers(hop.headers, headers)) {
        error = *bad;
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    BodyReader body{hop.body, hop.stream, 0, std::nullopt};
    std::string joined_body;  // a small body, alive for the transfer
    ex.upload_total = hop.method == "GET" ? 0 : body.total();
    ex.note_uploaded(0);
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // No proxy, whatever http_proxy, https_proxy or ALL_PROXY say: the API
    // key must not reach a proxy that a login script names, and Brenvik reads
    // no environment variable but ALLUSERSPROFILE.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, ex.timeout.count())));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    if (ex.request.decode_content) {
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    }
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    if (hop.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (hop.stream == nullptr && body.total() <= JOINED_BODY_LIMIT) {
        for (auto part : hop.body) joined_body.append(part);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, joined_body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(joined_body.size()));
        if (hop.method != "POST") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
    } else {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(c, CURLOPT_READDATA, &body);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seek_body);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &body);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body.total());
        // A document body is tens of megabytes: hand it to the socket in
        // large pieces rather than curl's default 64 KiB.
        if (body.total() > UPLOAD_BUFFER_SIZE) {
            curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_SIZE);
        }
        if (hop.method != "POST") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
    }

    // Drive the transfer in short polls so the idle timer is checked promptly
    // even when curl has nothing to report.
    const auto poll_ms = static_cast<int>(std::clamp<std::int64_t>(ex.timeout.count() / 20, 1, 50));
    curl_multi_add_handle(multi.get(), c);
    int running = 1;
    CURLMcode multi_result = CURLM_OK;
    while (running > 0) {
        if ((multi_result = curl_multi_perform(multi.get(), &running)) != CURLM_OK) {
            break;
        }
        if (running == 0) {
            break;
        }
        if (ex.answer_too_long()) {
            ex.answer_timeout = true;
            break;
        }
        if (ex.idle_too_long()) {
            ex.idle_timeout = true;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr);
    }
    CURLcode result = CURLE_OK;
    if (ex.idle_timeout || ex.answer_timeout) {
        result = CURLE_OPERATION_TIMEDOUT;
    } else {
        // A transfer that never reported its end is a failure, not a
        // complete answer, whatever it had received.
        result = CURLE_RECV_ERROR;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
            }
        }
    }
    curl_multi_remove_handle(multi.get(), c);

    if (result == CURLE_OK && ex.is_followed_redirect()) {
        char* location = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            // Reported through the Location header with the absolute URL.
            for (auto& [name, value] : ex.headers) {
                if (text::iequals_ascii(name, "Location"))
                    value = location;
            }
        }
    }
    if (result != CURLE_OK) {
        if (ex.answer_timeout) {
            error = answer_timeout_description(ex, hop.url);
        } else if (ex.idle_timeout) {
            error = "Read timed out: no data for " + std::to_string(ex.timeout.count()) + " ms from " + hop.url;
        } else if (!ex.too_large.empty()) {
            error = ex.too_large;
        } else if (ex.consumer_aborted) {
            error = "Transfer stopped by the reader of the body";
        } else if (body.failure) {
            error = "Request body: " + *body.failure;
        } else if (multi_result != CURLM_OK) {
            error = curl_multi_strerror(multi_result);
        } else {
            error = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(result);
        }
    }
    return result;
}

std::string status_description(long status, const std::string& reason, const std::string& url) {
    const char* kind = status < 500 ? "Client Error" : "Server Error";
    return std::to_string(status) + " " + kind + ": " + reason + " for url: " + url;
}

// Credentials that never follow a redirect to another origin (scheme, host
// and port).
bool is_origin_bound(std::string_view name) {
    return text::iequals_ascii(name, "X-Api-Key") || text::iequals_ascii(name, "Authorization");
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::iequals_ascii(key, name))
            return value;
    }
    return std::nullopt;
}

std::string Response::text() const {
    return text::decode_utf8_lossy(body);
}

namespace {

Response perform_unredacted(const Request& request) {
    ensure_curl_initialised();
    Response response;
    Hop hop{request.method, request.url, request.headers, request.body_parts,
            request.body_stream ? &*request.body_stream : nullptr};
    if (hop.body.empty()) {
        hop.body.push_back(request.body);
    }
    response.url = hop.url;

    std::optional<Origin> origin = parse_origin(hop.url, response.error);
    if (!origin)
        return response;
    for (int redirects = 0;; ++redirects) {
        if (request.https_only && origin->scheme != "https") {
            response.error = "Refused a URL that is not https: " + hop.url;
            return response;
        }
        Exchange ex(request, request.timeout);
        // Each hop has its own handle, closed with its connection when the
        // hop ends, so a connection left mid-answer is never reused.
        if (run_hop(request, hop, ex, response.error) != CURLE_OK) {
            response.status = ex.status;
            response.too_large = !ex.too_large.empty();
            response.answer_timed_out = ex.answer_timeout;
            response.request_sent = ex.body_sent;
            return response;
        }
        if (!ex.is_followed_redirect()) {
            response.transport_ok = true;
            response.status = ex.status;
            response.reason = ex.reason.empty() ? std::string(reason_phrase(ex.status)) : ex.reason;
            response.headers = std::move(ex.headers);
            response.body = std::move(ex.body);
            if (response.is_error_status()) {
                response.error = status_description(response.status, response.reason, response.url);
            }
            return response;
        }
        if (redirects >= request.max_redirects) {
            response.error = "Exceeded " + std::to_string(request.max_redirects) + " redirects.";
            return response;
        }
        Response as_read;
        as_read.headers = std::move(ex.headers);
        const std::string next = as_read.header("Location").value_or("");
        std::optional<Origin> next_origin = parse_origin(next, response.error);
        if (!next_origin)
            return response;
        if (origin->scheme == "https" && next_origin->scheme == "http") {
            response.error = "Refused a redirect from https to http: " + next;
            return response;
        }
        if (!(*next_origin == *origin)) {
            std::erase_if(hop.headers, [&](const auto& h) { return is_origin_bound(h.first); });
        }
        // 301/302/303 turn a POST into a GET without a body, as browsers do;
        // 307/308 repeat the request as it was.
        const bool to_get = (ex.status == 303 && hop.method != "GET" && hop.method != "HEAD") ||
                            ((ex.status == 301 || ex.status == 302) && hop.method == "POST");
        if (to_get) {
            hop.method = "GET";
            hop.body.clear();
            hop.stream = nullptr;
            std::erase_if(hop.headers, [](const auto& h) {
                return text::iequals_ascii(h.first, "Content-Type") || text::iequals_ascii(h.first, "Content-Length") ||
                       text::iequals_ascii(h.first, "Transfer-Encoding");
            });
        }
        hop.url = next;
        response.url = next;
        origin = next_origin;
    }
}

}  // namespace

Response perform(const Request& request) {
    Response response = perform_unredacted(request);
    // Descriptions name URLs and end up in log lines and boxes: a base URL
    // with a password must not carry it there.
    response.error = text::redact_url_credentials(response.error);
    return response;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a Teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

}  // namespace brenvik::http
