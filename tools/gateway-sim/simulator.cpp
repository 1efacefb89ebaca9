/*
 * Answers HTTP calls on the loopback address as a WhatsApp gateway would, with sessions, messages
 * and faults held in memory. handle() parts the /_sim/ control calls from gateway calls; a gateway
 * call is logged, checked, offered to the fault switches and then answered. Time moves a session
 * on only when advance() is called, so a status must not be read without it. mutex_ guards the
 * shared state: advance() and enter() expect the caller to hold it while serving, but take_fault()
 * and wait_stall() lock it themselves. Call bind() before listen(); stop() ends both serving and
 * waiting.
 */
#include "simulator.h"

#include "data_url_check.h"
#include "qr_png.h"
#include "waha_answers.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace brenvik::sim {
namespace {

// These spellings must match the list in is_session_state: a status that passes that check is
// later compared with these constants, and a differing one would fit no branch.
constexpr const char* STARTING = "STARTING";
constexpr const char* SCAN_QR_CODE = "SCAN_QR_CODE";
constexpr const char* WORKING = "WORKING";
constexpr const char* FAILED = "FAILED";
constexpr const char* STOPPED = "STOPPED";

// When the headers of the request this thread serves arrived: the server
// serves one request at a time per thread, from the headers to the answer.
thread_local Clock::time_point headers_arrived{};
// The length of the request this thread serves when its body was past the
// `waha` profile's limit (and so not kept).
thread_local std::optional<std::size_t> oversized_body;

// CLOCK_MONOTONIC in nanoseconds: the clock is the machine's, so another
// process can compare its own readings with these.
long long monotonic_ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The Content-Length of a request, bounded so that a header alone cannot
// make the simulator reserve a huge block; 0 when there is none.
std::size_t announced_length(const httplib::Request& req) {
    // The ceiling is 268435456 bytes. It bounds only the room reserved in advance; a longer body
    // can still arrive and make the string grow.
    constexpr std::size_t ceiling = std::size_t{256} << 20;
    const std::string value = req.get_header_value("Content-Length");
    std::size_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 0;
        }
        length = length * 10 + std::size_t(c - '0');
        // Testing after every digit keeps the sum from overflowing however long the header is. For
        // "999999999999" the first eight digits stay below the ceiling and the ninth passes it, so
        // the rest is never read.
        if (length > ceiling) {
            return ceiling;
        }
    }
    return length;
}

// A stall without its own limit still ends some time, so that a forgotten
// switch cannot hold a connection for ever.
constexpr std::chrono::minutes STALL_CEILING{10};

// Invalid UTF-8 in a string, such as a decoded path segment echoed in an error, is replaced on
// output. With the default handling dump() would throw and the caller would get the exception
// handler's answer instead.
void json_answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The plain error form. It is the demo profile's, but the waha profile also gets it where no
// waha:: answer is chosen, for example for an unknown path.
void error_answer(httplib::Response& res, int status, const std::string& message) {
    json_answer(res, status, Json{{"error", message}, {"statusCode", status}});
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decodes one path segment; nothing for a broken escape.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign. In "%41" the sign is at 0 and the size is
        // 3, so it passes; "%4" has size 2 and is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // For "%41" this is 4 * 16 + 1 = 65, the letter A. The two digits are then skipped here
        // and the sign itself by the loop.
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// The raw path of the request target, before any query.
std::string raw_path(const httplib::Request& req) {
    // The target is preferred because the library has already decoded req.path. There an escaped
    // slash inside a session name could no longer be told from a separator.
    const std::string& target = req.target.empty() ? req.path : req.target;
    return target.substr(0, target.find('?'));
}

// Splits at the slashes first and decodes each piece afterwards, so "sessions/a%2Fb" gives
// "sessions" and "a/b". An empty path gives one empty segment and a trailing slash adds one, so
// the result is never empty and its first element can be read without a check.
std::optional<std::vector<std::string>> decoded_segments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        auto segment = percent_decode(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (!segment) {
            return std::nullopt;
        }
        segments.push_back(std::move(*segment));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return segments;
}

std::string utc_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // The seconds and the milliseconds come from the same reading of the clock, so they cannot
    // fall on different sides of a second. At 12345 ms since the epoch the seconds are 12 and this
    // is 345, printed as "12.345Z".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant form is needed because several server threads may be making timestamps at
    // once, and plain gmtime shares one result between them.
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, int(ms));
    return full;
}

// The HTTP library adds these entries to the header map itself, so they are kept out of the record
// of what the client sent.
bool is_internal_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

bool iequals(const std::string& a, const std::string& b) {
    // With both ends given, std::equal answers false for strings of different length. The casts to
    // unsigned char are needed because std::tolower is undefined for negative values, which plain
    // char can hold.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// A member a message body must carry, and the JSON type it must have.
struct MemberRule {
    const char* name;
    // Completes the refusal text in check_members, as in "member 'text' must be a string", so it
    // carries its own article.
    const char* type_text;
    std::function<bool(const Json&)> accepts;
};

const std::function<bool(const Json&)> is_string = [](const Json& v) { return v.is_string(); };
const std::function<bool(const Json&)> is_bool = [](const Json& v) { return v.is_boolean(); };
const std::function<bool(const Json&)> is_object = [](const Json& v) { return v.is_object(); };
const std::function<bool(const Json&)> is_null_or_string = [](const Json& v) { return v.is_null() || v.is_string(); };

// Every member listed must be present, even "reply_to", which may be null but not left out. The
// order matters to the caller, because check_members reports only the first rule that fails.
const std::vector<MemberRule>& text_rules() {
    static const std::vector<MemberRule> rules = {
        {"chatId", "a string", is_string},
        {"reply_to", "null or a string", is_null_or_string},
        {"text", "a string", is_string},
        {"linkPreview", "a boolean", is_bool},
        {"linkPreviewHighQuality", "a boolean", is_bool},
        {"session", "a string", is_string},
    };
    return rules;
}

const std::vector<MemberRule>& file_rules() {
    static const std::vector<MemberRule> rules = {
        {"chatId", "a string", is_string},
        {"file", "an object", is_object},
        {"caption", "a string", is_string},
        {"session", "a string", is_string},
    };
    return rules;
}

// The demo profile takes the document only as a data URL, so "url" is required here. answer_send
// reads it without another check once these rules have passed.
const std::vector<MemberRule>& file_object_rules() {
    static const std::vector<MemberRule> rules = {
        {"mimetype", "a string", is_string},
        {"filename", "a string", is_string},
        {"url", "a string", is_string},
    };
    return rules;
}

// The `waha` gateway's "file": "url" or "data" carries the document.
const std::vector<MemberRule>& waha_file_object_rules() {
    static const std::vector<MemberRule> rules = {
        {"mimetype", "a string", is_string},
        {"filename", "a string", is_string},
    };
    return rules;
}

// Returns the first broken rule as text, or nothing when the object fits. Members without a rule
// are ignored. `where` is put before the name, so with "file." a lacking url reads "missing member
// 'file.url'".
std::optional<std::string> check_members(const Json& object, const std::vector<MemberRule>& rules,
                                         const std::string& where) {
    for (const auto& rule : rules) {
        const auto member = object.find(rule.name);
        if (member == object.end()) {
            return "missing member '" + where + rule.name + "'";
        }
        if (!rule.accepts(*member)) {
            return "member '" + where + rule.name + "' must be " + rule.type_text;
        }
    }
    return std::nullopt;
}

std::string message_id(const std::string& chat_id, unsigned long long serial) {
    // One generator is shared by the server threads and has no lock of its own, so message_id must
    // be called with mutex_ held, as answer_send does.
    static std::mt19937_64 random{std::random_device{}()};
    char text[40];
    // Six hex digits of the serial, then ten of random data: serial 26 begins "00001A". The mask
    // keeps the serial part at six digits, so it starts again after 16777216 messages, and the
    // random part still tells the ids apart.
    std::snprintf(text, sizeof text, "%06llX%010llX", serial & 0xFFFFFF,
                  (unsigned long long)(random() & 0xFFFFFFFFFFULL));
    return "true_" + chat_id + "_3EB0" + text;
}

// The first bytes of a document, non-printable ones shown as ".", so a
// reader sees "%PDF-1.4" without binary in the record.
std::string printable_prefix(const std::string& bytes) {
    // A document shorter than eight bytes is taken whole, and an empty one gives an empty string.
    std::string out = bytes.substr(0, 8);
    for (char& c : out) {
        // Works whether char is signed or not: a byte above 0x7f is either negative, and so below
        // 0x20, or above 0x7e.
        if (c < 0x20 || c > 0x7e) {
            c = '.';
        }
    }
    return out;
}

// The view hashes the bytes where they lie instead of copying a document of many megabytes. The
// result is 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

// Sets up the starting sessions and faults and registers the handlers, but opens no port; that is
// left to bind(). A fault that parse_fault refuses ends construction with std::invalid_argument,
// which names the fault and the reason.
GatewaySimulator::GatewaySimulator(SimOptions options) : options_(std::move(options)) {
    const auto now = Clock::now();
    for (const auto& [name, status] : options_.sessions) {
        Session session;
        // Entering through enter() instead of setting the status also marks a session that starts
        // as WORKING as paired, so a later restart brings it back without a scan.
        enter(session, status, now);
        // A name given twice keeps the state that came last.
        sessions_[name] = session;
    }
    for (const auto& spec : options_.faults) {
        std::string error;
        if (auto fault = parse_fault(spec, error)) {
            faults_.push_back(std::move(*fault));
        } else {
            throw std::invalid_argument("fault " + spec.dump() + ": " + error);
        }
    }
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // Runs once the headers are read and before the body is.
    server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        // Kept per thread because the handler that reads it runs later on the same thread.
        // Unhandled lets the library go on to the routes below; another result would end the
        // request here.
        headers_arrived = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One pattern takes every path, since the routing is done in handle() on the undecoded target.
    server_.Get(".*", handler);
    // A POST body is read into room reserved for its announced length: the
    // documents are tens of megabytes, and growing the body step by step as
    // it arrives would make the simulator, not the sender, the slow end.
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& content_reader) {
        // The request handed in is const and its body has not been read yet, so the headers are
        // copied and the body is collected in the copy.
        httplib::Request whole = req;
        // The real gateway reads a body past its limit to the end and keeps
        // none of it.
        const bool limited = options_.profile == Profile::waha;
        const std::size_t announced = announced_length(req);
        // The announced length is only a hint for reserving room. No room is taken for a body
        // already known to be past the limit, as it will be dropped.
        if (!limited || announced <= options_.body_limit) {
            whole.body.reserve(announced);
        }
        std::size_t received = 0;
        const bool complete = content_reader([&](const char* data, std::size_t length) {
            received += length;
            // The bytes that really arrive are counted, since a length may not have been
            // announced. With a limit of 100 and two pieces of 60, the first is kept; the second
            // brings the count to 120, which empties the body and gives its memory back. Later
            // pieces are only counted.
            if (!limited || received <= options_.body_limit) {
                whole.body.append(data, length);
            } else if (!whole.body.empty()) {
                whole.body.clear();
                whole.body.shrink_to_fit();
            }
            // Returning true asks for the next piece. Returning false at the limit would break off
            // the upload, and the sender might never see the answer.
            return true;
        });
        if (!complete) {
            // The sender broke off: like a request that never arrived, it is
            // neither answered nor recorded.
            res.status = 400;
            return;
        }
        if (limited && received > options_.body_limit) {
            // Passed on through the thread's own variable because handle() takes only the request
            // and the answer, and the emptied body no longer tells how long it was.
            oversized_body = received;
        }
        handle(whole, res);
        oversized_body.reset();
    });
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    // Rethrowing is the way to get at the text of the exception. Things thrown that are not
    // std::exception keep the general wording. A QR text that cannot be encoded ends up here as a
    // 500, for instance.
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        error_answer(res, 500, "simulator failure: " + what);
    });
}

GatewaySimulator::~GatewaySimulator() {
    stop();
}

// Returns the port in use, or -1 when binding failed. The result is also kept in port_, which the
// health call reports, so with option value 0 the caller can learn which port was picked.
int GatewaySimulator::bind() {
    if (options_.port == 0) {
        port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
    }
    return port_;
}

// Blocks while the server runs, so it needs a successful bind() first and is left by a stop() from
// another thread.
bool GatewaySimulator::listen() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            // A stop() that came before serving began is remembered in stopping_. It counts as a
            // normal end, hence true and not a failure.
            return true;
        }
    }
    return server_.listen_after_bind();
}

void GatewaySimulator::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a handler cannot test the flag, find it false and then begin
        // to wait just as the notification goes by.
        stopping_ = true;
    }
    // Delayed and stalled handlers are woken before the server is stopped. Otherwise they would
    // keep their threads busy until their own time limits ran out.
    stall_cv_.notify_all();
    server_.stop();
}

void GatewaySimulator::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string path = raw_path(req);
    // Tested before the base path is looked at, so the control calls stay at /_sim/ whatever base
    // path was chosen. They need no key and are not entered in the request record.
    if (path == "/_sim" || path.rfind("/_sim/", 0) == 0) {
        // Cuts the six characters of "/_sim/", so "/_sim/state/main" becomes "state" and "main".
        // Both "/_sim" and "/_sim/" leave one empty segment, which matches no call and ends in a
        // 404.
        auto segments = decoded_segments(path.size() > 6 ? std::string_view(path).substr(6) : std::string_view());
        if (!segments) {
            error_answer(res, 400, "broken percent escape in the path");
            return;
        }
        handle_sim(req.method, *segments, req, res);
        return;
    }
    handle_gateway(req, res);
}

// Works out what the path means for GET and for POST apart from the method actually used. A known
// path with the wrong method can then come back with method_allowed false and be answered 405,
// while nothing at all means 404.
std::optional<GatewaySimulator::Route> GatewaySimulator::route(const std::string& method,
                                                               const std::vector<std::string>& s) const {
    std::optional<Route> as_get;
    std::optional<Route> as_post;
    // A GET on "sessions/start" asks for the status of a session called "start", while a POST on
    // the same path starts one. Both readings are therefore kept until the method decides.
    if (s.size() == 2 && s[0] == "sessions") {
        as_get = Route{"status", s[1]};
    } else if (s.size() == 3 && s[1] == "auth" && s[2] == "qr") {
        as_get = Route{"qr", s[0]};
    }
    if (s.size() == 2 && s[0] == "sessions" && (s[1] == "start" || s[1] == "logout")) {
        // No session here, because these calls name it in the body. For the status, qr and restart
        // routes it is filled from the path, and handle_gateway relies on that when it
        // dereferences it.
        as_post = Route{s[1], std::nullopt};
    } else if (s.size() == 3 && s[0] == "sessions" && s[2] == "restart") {
        as_post = Route{"restart", s[1]};
    } else if (s.size() == 1 && (s[0] == "sendText" || s[0] == "sendFile")) {
        as_post = Route{s[0], std::nullopt};
    }
    const auto& wanted = method == "GET" ? as_get : method == "POST" ? as_post : std::optional<Route>();
    if (wanted) {
        return wanted;
    }
    if (as_get || as_post) {
        Route other = as_get ? *as_get : *as_post;
        other.method_allowed = false;
        return other;
    }
    return std::nullopt;
}

// The call is recorded before anything is decided, with status 0 until an answer exists, so a call
// that is still stalled can already be seen in the record. The key check is made here but acted on
// further down.
void GatewaySimulator::handle_gateway(const httplib::Request& req, httplib::Response& res) {
    const auto received = Clock::now();
    const bool key_ok = req.get_header_value("X-Api-Key") == options_.api_key;
    std::size_t entry_index = 0;
    {
        Json headers = Json::object();
        for (const auto& [name, value] : req.headers) {
            // The key itself stays out of the record; "api_key_ok" says whether it was right.
            // Names are compared without regard to case, as HTTP header names are.
            if (!is_internal_header(name) && !iequals(name, "X-Api-Key")) {
                headers[name] = value;
            }
        }
        std::lock_guard lock(mutex_);
        entry_index = requests_.size();
        requests_.push_back(Json{{"seq", entry_index + 1},
                                 {"at", utc_timestamp()},
                                 {"headers_mono_ns", monotonic_ns(headers_arrived)},
                                 {"received_mono_ns", monotonic_ns(received)},
                                 {"method", req.method},
                                 {"target", req.target},
                                 {"headers", headers},
                                 {"api_key_ok", key_ok},
                                 {"status", 0}});
    }
    Json body_note;
    std::optional<Fault> fault;
    // The decision runs in a lambda called on the spot, so that each return leaves only the
    // decision. Dropping the connection and completing the record below then happen for every
    // answer.
    [&] {
        // Comes before the key check, so a body past the limit gets this answer even when the key
        // is wrong.
        if (oversized_body) {
            json_answer(res, 500, waha::entity_too_large(*oversized_body, options_.body_limit, utc_timestamp()));
            return;
        }
        if (!key_ok) {
            json_answer(res, 401,
                        waha() ? waha::unauthorized()
                               : Json{{"error", "Unauthorized"},
                                      {"message", "missing or wrong X-Api-Key header"},
                                      {"statusCode", 401}});
            return;
        }
        const std::string path = raw_path(req);
        if (path.rfind(options_.base_path, 0) != 0) {
            error_answer(res, 404, "no such path: " + path);
            return;
        }
        // The base path ends with a slash, so what remains has none in front: with "/api/", the
        // path "/api/sessions/main" gives "sessions" and "main".
        const auto segments = decoded_segments(std::string_view(path).substr(options_.base_path.size()));
        if (!segments) {
            error_answer(res, 400, "broken percent escape in the path");
            return;
        }
        const auto found = route(req.method, *segments);
        if (!found) {
            error_answer(res, 404, "no such path: " + path);
            return;
        }
        if (!found->method_allowed) {
            error_answer(res, 405, "method " + req.method + " is not allowed on " + path);
            return;
        }
        // The session a fault may be aimed at: from the path, or the body's
        // "name" / "session" member.
        std::optional<std::string> session = found->session;
        // Parsing does not throw here; an empty or broken body gives a discarded value, which is
        // not an object, and the call simply has no session from its body. The endpoint's own
        // function reports the broken body later.
        const auto body = Json::parse(req.body, nullptr, false);
        if (!session && body.is_object()) {
            // "name" is looked at first and is what start and logout use; the send calls use
            // "session".
            for (const char* key : {"name", "session"}) {
                if (const auto it = body.find(key); it != body.end() && it->is_string()) {
                    session = it->get<std::string>();
                    break;
                }
            }
        }
        // Bodies of the send calls are left out because accepted ones are kept with their message,
        // and a document would otherwise be stored twice. A body that is not JSON is noted as a
        // plain string.
        if (found->endpoint != "sendText" && found->endpoint != "sendFile" && !req.body.empty()) {
            body_note = body.is_discarded() ? Json(req.body) : body;
        }
        // Taken only after the key, path and method checks, so a call refused by those does not
        // use up one of a fault's "times".
        fault = take_fault(found->endpoint, session);
        if (fault) {
            // The parts of a fault apply in turn: delay, stall, then a fixed status. Without a
            // status the call goes on to its normal answer, merely later.
            if (fault->delay.count() > 0) {
                std::unique_lock lock(mutex_);
                // The wait gives up the mutex, so other calls are served meanwhile. Only stop()
                // cuts a delay short; clearing the faults ends a stall but not this.
                stall_cv_.wait_for(lock, fault->delay, [this] { return stopping_; });
            }
            if (fault->stall) {
                wait_stall(*fault);
            }
            if (fault->status) {
                res.status = *fault->status;
                // The content type of a fault is used only together with its body; a status alone
                // gets the plain error form.
                if (fault->body) {
                    res.set_content(*fault->body, fault->content_type);
                } else {
                    error_answer(res, *fault->status, "simulated fault");
                }
                return;
            }
        }
        const std::string& endpoint = found->endpoint;
        // Tested after the faults, so a fault aimed at another session name still takes effect in
        // the waha profile.
        if (waha() && session.value_or("") != waha::CORE_SESSION) {
            if (endpoint == "status") {
                json_answer(res, 404, waha::session_not_found());
            } else {
                json_answer(res, 422, waha::only_default_session());
            }
            return;
        }
        if (endpoint == "status") {
            answer_status(*found->session, res);
        } else if (endpoint == "qr") {
            answer_qr(*found->session, req, res);
        } else if (endpoint == "start") {
            answer_start(req, res);
        } else if (endpoint == "restart") {
            answer_restart(*found->session, res);
        } else if (endpoint == "logout") {
            answer_logout(req, res);
        } else {
            answer_send(endpoint, req, res);
        }
    }();
    // Works on the finished answer, so whatever the call did has already happened: a dropped send
    // has still been recorded as a message, although its caller never gets the full reply.
    if (fault && fault->drop) {
        // Announce the whole body, send half of it, then close the connection.
        auto full = std::make_shared<std::string>(std::move(res.body));
        const std::string content_type = res.get_header_value("Content-Type");
        res.body.clear();
        // Setting the provider adds the content type again, so the old header is removed to keep
        // it from being sent twice.
        res.headers.erase("Content-Type");
        // At least two bytes are needed for half of them to be sent and some to be left out. An
        // empty body is filled up to two, of which one goes out.
        if (full->size() < 2) {
            full->append("  ");
        }
        // The provider runs after this function has returned, so the bytes are held by a shared
        // pointer that the lambda owns a share of.
        res.set_content_provider(full->size(), content_type,
                                 [full](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t half = full->size() / 2;
                                     if (offset < half) {
                                         sink.write(full->data() + offset, half - offset);
                                     }
                                     // Giving up after the first half makes the library close the
                                     // connection short of the announced length: of 101 bytes, 50
                                     // are sent.
                                     return false;
                                 });
    }
    std::lock_guard lock(mutex_);
    auto& entry = requests_[entry_index];
    entry["status"] = res.status;
    if (!body_note.is_null()) {
        entry["body"] = body_note;
    }
    if (fault) {
        entry["fault"] = fault->source;
    }
}

void GatewaySimulator::answer_status(const std::string& name, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(name);
    if (it == sessions_.end()) {
        if (waha()) {
            json_answer(res, 404, waha::session_not_found());
        } else {
            error_answer(res, 404, "Session '" + name + "' not found");
        }
        return;
    }
    // No timer moves sessions on, so the time passed since the last look is applied before the
    // status is reported.
    advance(it->second, Clock::now());
    json_answer(res, 200, session_json(name, it->second));
}

void GatewaySimulator::answer_qr(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    if (waha()) {
        answer_waha_qr(name, req, res);
        return;
    }
    if (req.get_param_value("format") != "image") {
        error_answer(res, 400, "only format=image is offered");
        return;
    }
    // The text is chosen under the lock but drawn as an image after it is released, so that making
    // the PNG does not hold up other calls.
    std::string text;
    {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(name);
        if (it == sessions_.end()) {
            error_answer(res, 422, "Session '" + name + "' does not exist, so there is no QR code");
            return;
        }
        Session& session = it->second;
        advance(session, Clock::now());
        if (session.status != SCAN_QR_CODE) {
            json_answer(res, 422,
                        Json{{"error", "Session '" + name + "' is not waiting for a QR scan"},
                             {"status", session.status},
                             {"statusCode", 422}});
            return;
        }
        // The serial number makes each code differ from the one before, even for the same session.
        text = "brenvik-sim:" + name + ":" + std::to_string(qr_serial_++);
        ++session.qr_fetches;
        // The fetch that reaches the count still gets its image. With a count of 3, the third call
        // returns a code and leaves the session WORKING, so a fourth is refused.
        if (options_.pair_after_qr && session.qr_fetches >= *options_.pair_after_qr) {
            enter(session, WORKING, Clock::now());
        }
    }
    res.status = 200;
    res.set_content(qr_png(text), "image/png");
}

void GatewaySimulator::answer_start(const httplib::Request& req, httplib::Response& res) {
    const auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        error_answer(res, 400, "the body must be a JSON object");
        return;
    }
    const auto name = body.find("name");
    if (name == body.end() || !name->is_string()) {
        error_answer(res, 400, "member 'name' must be a string");
        return;
    }
    if (const auto config = body.find("config"); config != body.end() && !config->is_object()) {
        error_answer(res, 400, "member 'config' must be an object");
        return;
    }
    const std::string session_name = name->get<std::string>();
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Creates the session when the name is new, which is why the body is checked completely before
    // this point: a refused call must not leave a session behind.
    auto [it, created] = sessions_.try_emplace(session_name);
    Session& session = it->second;
    if (!created) {
        advance(session, now);
        // Only a STOPPED or FAILED session can be started. The others, including one still
        // STARTING, are refused and keep the time they have already spent in their state.
        if (session.status != STOPPED && session.status != FAILED) {
            json_answer(res, 422,
                        Json{{"error", "Session '" + session_name + "' is already started"},
                             {"status", session.status},
                             {"statusCode", 422}});
            return;
        }
        // A failed session loses its pairing and will ask for a scan after STARTING. A stopped one
        // keeps it and goes back to WORKING by itself.
        if (session.status == FAILED) {
            session.paired = false;
        }
    }
    enter(session, STARTING, now);
    json_answer(res, 201, session_json(session_name, session));
}

// Unlike a start, this works from any state but never creates a session. A paired session that had
// not failed returns to WORKING once the starting time is over, without a new scan.
void GatewaySimulator::answer_restart(const std::string& name, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(name);
    if (it == sessions_.end()) {
        error_answer(res, 404, "Session '" + name + "' not found");
        return;
    }
    Session& session = it->second;
    const auto now = Clock::now();
    advance(session, now);
    if (session.status == FAILED) {
        session.paired = false;
    }
    enter(session, STARTING, now);
    json_answer(res, 201, session_json(name, session));
}

void GatewaySimulator::answer_logout(const httplib::Request& req, httplib::Response& res) {
    const auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        error_answer(res, 400, "the body must be a JSON object");
        return;
    }
    const auto name = body.find("name");
    if (name == body.end() || !name->is_string()) {
        error_answer(res, 400, "member 'name' must be a string");
        return;
    }
    const std::string session_name = name->get<std::string>();
    std::lock_guard lock(mutex_);
    // Logging out removes the session altogether, and its pairing with it. A later status call
    // finds nothing, and a new start begins with a session that needs a scan.
    if (sessions_.erase(session_name) == 0) {
        if (waha()) {
            json_answer(res, 404, waha::session_not_found());
        } else {
            error_answer(res, 404, "Session '" + session_name + "' not found");
        }
        return;
    }
    if (waha()) {
        // The real gateway's logout: 201 and no body at all.
        res.status = 201;
        return;
    }
    // STOPPED is only what the answer says; the session is no longer in the map.
    json_answer(res, 201, Json{{"name", session_name}, {"status", STOPPED}, {"message", "Logged out"}});
}

// The checks go from the form of the request to the state of the session, and the first failure
// decides the answer. Decoding and hashing the document come before the lock is taken, so a large
// one does not block other calls.
void GatewaySimulator::answer_send(const std::string& endpoint, const httplib::Request& req, httplib::Response& res) {
    // Searched for within the header, not compared, so "application/json; charset=utf-8" is
    // accepted.
    if (req.get_header_value("Content-Type").find("application/json") == std::string::npos) {
        error_answer(res, 400, "Content-Type must be application/json");
        return;
    }
    const auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        error_answer(res, 400, "the body must be a JSON object");
        return;
    }
    const bool is_file = endpoint == "sendFile";
    auto problem = check_members(body, is_file ? file_rules() : text_rules(), "");
    // Runs only when the outer rules have passed, because reading a member that is not there from
    // a const JSON object is undefined. The same holds for the member reads further down.
    if (!problem && is_file) {
        problem = check_members(body["file"], waha() ? waha_file_object_rules() : file_object_rules(), "file.");
    }
    if (problem) {
        if (waha()) {
            json_answer(res, 400, waha::bad_request(*problem));
        } else {
            error_answer(res, 400, *problem);
        }
        return;
    }
    const std::string chat_id = body["chatId"].get<std::string>();
    if (!is_valid_chat_id(chat_id)) {
        error_answer(res, 422, "chatId '" + chat_id + "' is not twelve digits beginning 91 followed by @c.us");
        return;
    }
    Json attachment;
    if (is_file && waha()) {
        if (!waha_attachment(body["file"], attachment, res)) {
            return;
        }
    } else if (is_file) {
        std::string why;
        const auto decoded = decode_data_url(body["file"]["url"].get<std::string>(), &why);
        if (!decoded) {
            error_answer(res, 422, "file.url: " + why);
            return;
        }
        attachment = Json{{"mimetype", decoded->mime_type},
                          {"size", decoded->bytes.size()},
                          {"sha256", sha256_hex(decoded->bytes)},
                          {"starts_with", printable_prefix(decoded->bytes)}};
    }
    const std::string session_name = body["session"].get<std::string>();
    Json record;
    std::string id;
    std::string serialized_id;
    {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(session_name);
        // Stands for a session that does not exist. It appears in the refusal only and is never
        // stored as a status.
        std::string status = "ABSENT";
        if (it != sessions_.end()) {
            advance(it->second, Clock::now());
            status = it->second.status;
        }
        if (status != WORKING) {
            json_answer(res, 422,
                        waha() ? waha::status_not_expected(session_name, status, WORKING)
                               : Json{{"error", "Session '" + session_name + "' is not WORKING"},
                                      {"status", status},
                                      {"statusCode", 422}});
            return;
        }
        // The state check, the serial number and the storing happen under one lock, so the session
        // cannot be logged out or stopped between being found WORKING and the message being kept.
        id = message_id(chat_id, next_message_++);
        serialized_id = id;
        // Takes what follows the last underscore: an id ending in "_3EB0AB" becomes "3EB0AB".
        // serialized_id keeps the long form, which the answer below still needs.
        if (waha() && options_.engine == Engine::noweb) {
            // NOWEB names a message by its short id alone.
            id = id.substr(id.rfind('_') + 1);
        }
        record = Json{{"id", id},
                      {"endpoint", endpoint},
                      {"received_at", utc_timestamp()},
                      {"session", session_name},
                      {"chatId", chat_id},
                      {"text", body[is_file ? "caption" : "text"]}};
        if (is_file) {
            record["filename"] = body["file"]["filename"];
            record["mimetype"] = body["file"]["mimetype"];
            record["attachment"] = attachment;
        }
        record["body"] = body;
        messages_.push_back(record);
    }
    // Written after mutex_ is released, so a slow disk does not hold up other calls. Two sends
    // that end together may therefore appear in the file in another order than in messages_.
    record_message(record);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (waha()) {
        json_answer(res, 201,
                    waha::sent_message(options_.engine, chat_id, serialized_id,
                                       serialized_id.substr(serialized_id.rfind('_') + 1),
                                       body[is_file ? "caption" : "text"].get<std::string>(), seconds));
        return;
    }
    json_answer(res, 201, Json{{"id", id}, {"timestamp", seconds}, {"chatId", chat_id}, {"ack", 1}});
}

// Returns true with `attachment` filled, or false with the refusal already written to `res`, in
// which case the caller must just return. "data" goes before "url" when both are strings, and a
// url by itself never succeeds here.
bool GatewaySimulator::waha_attachment(const Json& file, Json& attachment, httplib::Response& res) {
    const auto data = file.find("data");
    const auto url = file.find("url");
    if (data != file.end() && data->is_string()) {
        const auto bytes = decode_bare_base64(data->get<std::string>());
        if (!bytes) {
            json_answer(res, 400, waha::bad_request("file.data must be base64"));
            return false;
        }
        attachment = Json{{"form", "data"},
                          {"mimetype", file["mimetype"]},
                          {"size", bytes->size()},
                          {"sha256", sha256_hex(*bytes)},
                          {"starts_with", printable_prefix(*bytes)}};
        return true;
    }
    if (url != file.end() && url->is_string()) {
        // The engine that opens a URL that is not http(s) as a local path;
        // an http(s) URL would be fetched, which the simulator never does.
        const std::string text = url->get<std::string>();
        if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
            json_answer(res, 500,
                        Json{{"statusCode", 500},
                             {"timestamp", utc_timestamp()},
                             {"exception", {{"message", "fetch failed"}, {"name", "TypeError"}}}});
        } else {
            json_answer(res, 500, waha::file_open_failed(text, utc_timestamp()));
        }
        return false;
    }
    json_answer(res, 400, waha::bad_request("file must have url or data"));
    return false;
}

void GatewaySimulator::answer_waha_qr(const std::string& name, const httplib::Request& req, httplib::Response& res) {
    // The real call waits a while for the session to want a scan.
    const auto deadline = Clock::now() + options_.qr_wait;
    std::string text;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Looked up afresh on each pass, because a logout during the wait may have removed the
        // session and made an older iterator invalid.
        auto it = sessions_.find(name);
        // A session that does not exist is reported as STOPPED here, where the send calls say
        // ABSENT.
        std::string status = STOPPED;
        if (it != sessions_.end()) {
            advance(it->second, Clock::now());
            status = it->second.status;
        }
        if (status == SCAN_QR_CODE) {
            Session& session = it->second;
            text = "brenvik-sim:" + name + ":" + std::to_string(qr_serial_++);
            ++session.qr_fetches;
            if (options_.pair_after_qr && session.qr_fetches >= *options_.pair_after_qr) {
                enter(session, WORKING, Clock::now());
            }
            break;
        }
        // Tested after the state, so even with a waiting time of 0 a session that already wants a
        // scan gets its code.
        if (Clock::now() >= deadline || stopping_) {
            json_answer(res, 422, waha::status_not_expected(name, status, SCAN_QR_CODE));
            return;
        }
        // The state is looked at every 50 ms because nothing is notified when a session's time
        // runs out. The wait releases the mutex, which lets other calls start or change the
        // session meanwhile.
        stall_cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    const std::string png = qr_png(text);
    // PNG unless the request asks for exactly JSON.
    if (req.get_header_value("Accept") == "application/json") {
        const QByteArray base64 = QByteArray(png.data(), qsizetype(png.size())).toBase64();
        json_answer(res, 200, Json{{"mimetype", "image/png"}, {"data", base64.toStdString()}});
        return;
    }
    res.status = 200;
    res.set_content(png, "image/png");
}

void GatewaySimulator::record_message(const Json& message) {
    if (options_.messages_file.empty()) {
        return;
    }
    // A mutex of its own keeps lines from different threads apart without touching the one for the
    // sessions.
    std::lock_guard lock(file_mutex_);
    // Opened anew for each message and closed on return, so a reader finds the line there as soon
    // as the send is answered. A line break inside a text is escaped by the JSON, so one message
    // stays one line.
    std::ofstream out(options_.messages_file, std::ios::app | std::ios::binary);
    out << message.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void GatewaySimulator::advance(Session& session, Clock::time_point now) const {
    // Catches up with all the time that has passed. With 1000 ms of starting and pairing after
    // 2000 ms, an unpaired session entered at 0 and first looked at after 3500 ms moves to
    // SCAN_QR_CODE as of 1000, then, 2500 ms being enough, to WORKING as of 3000. The second test
    // must follow the first for both steps to happen in one call.
    if (session.status == STARTING && now - session.since >= options_.starting_time) {
        // Moves on by the length of the state, not to the present moment; otherwise the next state
        // would begin only when someone happened to look.
        session.since += options_.starting_time;
        session.status = session.paired ? WORKING : SCAN_QR_CODE;
        session.qr_fetches = 0;
    }
    if (session.status == SCAN_QR_CODE && options_.pair_after && now - session.since >= *options_.pair_after) {
        session.since += *options_.pair_after;
        session.status = WORKING;
        session.paired = true;
    }
}

// Puts a session in a state as of `now` and starts its count of QR fetches again. Pairing is set
// by WORKING but not cleared by any state, so callers that want a new scan clear it themselves, as
// start and restart do after FAILED.
void GatewaySimulator::enter(Session& session, const std::string& status, Clock::time_point now) const {
    session.status = status;
    session.since = now;
    session.qr_fetches = 0;
    if (status == WORKING) {
        session.paired = true;
    }
}

// Reports the session as it stands, without moving it on, so call advance() or enter() first. The
// account in "me" is shown only while WORKING.
Json GatewaySimulator::session_json(const std::string& name, const Session& session) const {
    Json json{{"name", name}, {"status", session.status}, {"config", Json{{"debug", false}}}};
    if (session.status == WORKING) {
        json["me"] = Json{{"id", "919000000001@c.us"}, {"pushName", "Brenvik Simulator"}};
    }
    return json;
}

// Hands out the first fault that fits, in the order they were added, so an earlier "any" hides a
// later, more exact one. It locks mutex_ itself and must be called without it.
std::optional<GatewaySimulator::Fault> GatewaySimulator::take_fault(const std::string& endpoint,
                                                                    const std::optional<std::string>& session) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->endpoint != "any" && it->endpoint != endpoint) {
            continue;
        }
        // A fault aimed at a session does not fit a call that names none, since an empty optional
        // differs from any value.
        if (it->session && it->session != session) {
            continue;
        }
        // Copied before the count goes down, because the entry may be erased on the next lines.
        // With "times" 2 the second match removes it; without "times" it stays until it is
        // cleared.
        Fault fault = *it;
        if (it->times && --*it->times == 0) {
            faults_.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

void GatewaySimulator::wait_stall(const Fault& fault) {
    std::unique_lock lock(mutex_);
    // Clearing the faults raises this number, and the stall ends when it has changed. The list
    // itself would not tell: a fault on its last use has already left it.
    const unsigned generation = fault_generation_;
    // A fault's own limit replaces the ceiling and is not capped by it, so it may also be longer.
    const auto limit =
        fault.stall_limit ? *fault.stall_limit : std::chrono::duration_cast<std::chrono::milliseconds>(STALL_CEILING);
    stall_cv_.wait_for(lock, limit, [&] { return stopping_ || fault_generation_ != generation; });
}

// Serves both the command line and the POST call. On refusal it returns nothing and sets `error`;
// broken JSON arrives as a discarded value and is refused as not being an object.
std::optional<GatewaySimulator::Fault> GatewaySimulator::parse_fault(const Json& spec, std::string& error) {
    static const std::vector<std::string> endpoints = {"any",     "status", "qr",       "start",
                                                       "restart", "logout", "sendText", "sendFile"};
    if (!spec.is_object()) {
        error = "a fault is a JSON object";
        return std::nullopt;
    }
    Fault fault;
    // Kept as given, for the fault list and the request record.
    fault.source = spec;
    const auto as_ms = [](const Json& v) -> std::optional<std::chrono::milliseconds> {
        if (!v.is_number_integer() || v.get<long long>() < 0) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(v.get<long long>());
    };
    for (const auto& [key, value] : spec.items()) {
        bool ok = true;
        if (key == "endpoint") {
            // The type is tested first because get() throws on a wrong type. The branches below
            // keep the same order.
            ok = value.is_string() &&
                 std::find(endpoints.begin(), endpoints.end(), value.get<std::string>()) != endpoints.end();
            if (ok) {
                fault.endpoint = value.get<std::string>();
            }
        } else if (key == "session") {
            ok = value.is_string();
            if (ok) {
                fault.session = value.get<std::string>();
            }
        } else if (key == "status") {
            ok = value.is_number_integer() && value.get<int>() >= 100 && value.get<int>() <= 599;
            if (ok) {
                fault.status = value.get<int>();
            }
        } else if (key == "body") {
            ok = value.is_string();
            if (ok) {
                fault.body = value.get<std::string>();
            }
        } else if (key == "content_type") {
            ok = value.is_string();
            if (ok) {
                fault.content_type = value.get<std::string>();
            }
        } else if (key == "delay_ms") {
            const auto ms = as_ms(value);
            ok = ms.has_value();
            if (ok) {
                fault.delay = *ms;
            }
        } else if (key == "stall") {
            ok = value.is_boolean();
            if (ok) {
                fault.stall = value.get<bool>();
            }
        } else if (key == "stall_ms") {
            const auto ms = as_ms(value);
            ok = ms.has_value();
            if (ok) {
                fault.stall_limit = *ms;
            }
        } else if (key == "drop") {
            ok = value.is_boolean();
            if (ok) {
                fault.drop = value.get<bool>();
            }
        } else if (key == "times") {
            // Zero is refused because take_fault counts down before it compares with zero: a count
            // starting at 0 would go to -1 and the fault would never be removed.
            ok = value.is_number_integer() && value.get<long long>() >= 1;
            if (ok) {
                fault.times = value.get<int>();
            }
        } else {
            // Unknown members are refused, so a misspelt one is noticed at once and not silently
            // ignored.
            error = "unknown member '" + key + "'";
            return std::nullopt;
        }
        if (!ok) {
            error = "member '" + key + "' has a wrong value";
            return std::nullopt;
        }
    }
    return fault;
}

void GatewaySimulator::handle_sim(const std::string& method, const std::vector<std::string>& s,
                                  const httplib::Request& req, httplib::Response& res) {
    const auto is = [&](const std::string& m, std::size_t size, const char* first) {
        // The number of segments is part of the match, so "/_sim/health/x" is not the health call,
        // and the branches that read s[1] have asked for two.
        return method == m && s.size() == size && s[0] == first;
    };
    // Held for the whole call, so a control call sees and changes the state in one piece. No
    // function that locks mutex_ itself may be called from here.
    std::unique_lock lock(mutex_);
    if (is("GET", 1, "health")) {
        json_answer(res, 200, Json{{"ok", true}, {"port", port_}});
    } else if (is("GET", 1, "messages")) {
        json_answer(res, 200, messages_);
    } else if (is("DELETE", 1, "messages")) {
        const auto count = messages_.size();
        messages_ = Json::array();
        json_answer(res, 200, Json{{"cleared", count}});
    } else if (is("GET", 1, "requests")) {
        json_answer(res, 200, requests_);
    } else if (is("DELETE", 1, "requests")) {
        const auto count = requests_.size();
        requests_ = Json::array();
        json_answer(res, 200, Json{{"cleared", count}});
    } else if (is("GET", 1, "sessions")) {
        Json list = Json::array();
        const auto now = Clock::now();
        for (auto& [name, session] : sessions_) {
            advance(session, now);
            list.push_back(Json{{"name", name},
                                {"status", session.status},
                                {"paired", session.paired},
                                {"qr_fetches", session.qr_fetches}});
        }
        json_answer(res, 200, list);
    } else if (is("POST", 2, "state")) {
        const auto body = Json::parse(req.body, nullptr, false);
        // A body that is broken, is no object or has no string "status" becomes an empty string,
        // which matches neither case below and gets the 400.
        const auto status = body.is_object() && body.contains("status") && body["status"].is_string()
                                ? body["status"].get<std::string>()
                                : std::string();
        if (status == "ABSENT") {
            sessions_.erase(s[1]);
            json_answer(res, 200, Json{{"name", s[1]}, {"status", "ABSENT"}});
        } else if (is_session_state(status)) {
            // Creates the session when there is none, so a test can set up any state directly,
            // whatever state came before. Setting STOPPED or FAILED leaves the pairing as it was.
            Session& session = sessions_[s[1]];
            enter(session, status, Clock::now());
            json_answer(res, 200, session_json(s[1], session));
        } else {
            error_answer(res, 400,
                         "expected {\"status\": S} with S one of STOPPED, STARTING, SCAN_QR_CODE, WORKING, FAILED, "
                         "ABSENT");
        }
    } else if (is("POST", 2, "pair")) {
        const auto it = sessions_.find(s[1]);
        if (it == sessions_.end()) {
            error_answer(res, 404, "Session '" + s[1] + "' not found");
            return;
        }
        advance(it->second, Clock::now());
        // A session that is still STARTING may be paired too. It then goes to WORKING at once,
        // without waiting for the rest of its starting time.
        if (it->second.status != SCAN_QR_CODE && it->second.status != STARTING) {
            json_answer(
                res, 422,
                Json{{"error", "Session '" + s[1] + "' is not waiting for pairing"}, {"status", it->second.status}});
            return;
        }
        enter(it->second, WORKING, Clock::now());
        json_answer(res, 200, session_json(s[1], it->second));
    } else if (is("GET", 1, "fault")) {
        Json list = Json::array();
        for (const auto& fault : faults_) {
            // The fault as it was given, so "times" shows the original number and not how many
            // uses are left.
            list.push_back(fault.source);
        }
        json_answer(res, 200, list);
    } else if (is("POST", 1, "fault")) {
        std::string error;
        auto fault = parse_fault(Json::parse(req.body, nullptr, false), error);
        if (!fault) {
            error_answer(res, 400, error);
            return;
        }
        faults_.push_back(std::move(*fault));
        json_answer(res, 201, Json{{"faults", faults_.size()}});
    } else if (is("DELETE", 1, "fault")) {
        const auto count = faults_.size();
        faults_.clear();
        // Changed under the lock together with the list, so that a stalled call which wakes finds
        // the new number and ends its wait.
        ++fault_generation_;
        // Released before the notification, so that the woken calls can take the mutex straight
        // away.
        lock.unlock();
        stall_cv_.notify_all();
        json_answer(res, 200, Json{{"cleared", count}});
    } else {
        error_answer(res, 404, "no such simulator call");
    }
}

}  // namespace brenvik::sim
