// The WhatsApp gateway's HTTP/JSON operations: session state, QR code, start,
// restart and logout, and the sending of text and document messages. Every
// operation takes the credentials (api_key, session, base_url) and keeps no
// state; no failed exchange raises out of one.
#pragma once

#include "app/gateway/data_url.h"
#include "app/gateway/gateway_refusal.h"
#include "util/json.h"

#include <QImage>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// Time-outs per operation; each bounds the connection set-up and each wait
// for response data. Tests shorten them.
struct GatewayTimeouts {
    std::chrono::milliseconds status{10000};
    std::chrono::milliseconds qr{15000};
    std::chrono::milliseconds start{15000};
    std::chrono::milliseconds restart{15000};
    std::chrono::milliseconds logout{10000};
    std::chrono::milliseconds send{30000};
    // Every operation's answer as a whole, from the moment its request has
    // gone out: a gateway that trickles an answer a byte at a time holds the
    // road (or the worker) no longer than this. An honest answer (a JSON text
    // of a few hundred bytes, a QR image of a few kilobytes) comes in one
    // burst once it starts, and the wait for its first byte is already bounded
    // by the operation's time-out (at most 30 s); twice that leaves an answer
    // that starts at the last moment as long again to arrive.
    std::chrono::milliseconds answer{60000};
};
GatewayTimeouts gateway_timeouts();
void set_gateway_timeouts(const GatewayTimeouts& timeouts);

// What a session operation's exchange came to, for a caller that acts on a
// failure (a refused key, a window action's error box). The operation logs
// its failure line as always, unless the caller sets `quiet` and logs it
// itself.
struct SessionCallOutcome {
    bool quiet = false;
    GatewayFailure failure = GatewayFailure::none;
    // The failure's description as the failure line has it: the client's
    // account, then " – " and the gateway's reason when it gave one.
    std::string description;
    // The gateway's answer status (0 without an answer) and its reason alone.
    long status = 0;
    std::string reason;
};

// Throws std::runtime_error with the description when the call failed, for
// a window action whose error box shows it.
void throw_if_failed(const SessionCallOutcome& outcome);

std::optional<Json> get_status(const std::string& api_key, const std::string& session, const std::string& base_url,
                               SessionCallOutcome* outcome = nullptr);
std::optional<QImage> get_qr(const std::string& api_key, const std::string& session, const std::string& base_url);
// A 2xx answer to start, restart or logout that is empty or not JSON is a
// success all the same: it comes back as {"answer": its text}.
std::optional<Json> start_session(const std::string& api_key, const std::string& session, const std::string& base_url,
                                  SessionCallOutcome* outcome = nullptr);
std::optional<Json> restart_session(const std::string& api_key, const std::string& session, const std::string& base_url,
                                    SessionCallOutcome* outcome = nullptr);
// The gateway's answer, or {"error": description} on failure.
Json logout(const std::string& api_key, const std::string& session, const std::string& base_url,
            SessionCallOutcome* outcome = nullptr);

struct SendResult {
    int status = 0;
    std::string text;
    // The whole request had gone out when the exchange failed (no answer, a
    // broken or trickling one): the gateway may have sent the message.
    bool outcome_unknown = false;
    // What the failure was, for whoever decides whether sending again can
    // help: `none` for a message the gateway took. Only `not_working`,
    // `unreachable` and `key_refused` may pass if sent again later as they
    // are; `outcome_unknown` may have been sent already; `too_large`,
    // `refused`, `invalid` and `document_failed` never pass as they are.
    GatewayFailure failure = GatewayFailure::none;
    // The gateway's id of the message it took, found in its whole answer
    // (the text above keeps only the answer's first 500 characters).
    std::optional<std::string> message_id = std::nullopt;
};

// How a document message carries the document in "file": `url` puts the
// data URL in "url" (what the hosted gateway takes); `data` puts the bare
// base64 text in "data" (what the open-source gateway's engines take).
enum class DocumentField { url, data };
// config.json's whatsapp.document_field: "data" is `data`; anything else,
// or nothing, is `url`.
DocumentField document_field_of(std::string_view setting);

SendResult send_text_message(const std::optional<std::string>& phone, const std::string& text,
                             const std::string& api_key, const std::string& session, const std::string& base_url);

// `media_path` is the data URL; it is only viewed (a std::string converts
// without a copy) and sent as it is. "mimetype" in the request follows
// `mime_type`, "application/pdf" when none is given.
SendResult send_whatsapp_message(const std::optional<std::string>& phone, const std::string& text,
                                 std::optional<std::string_view> media_path, const std::optional<std::string>& filename,
                                 const std::string& api_key, const std::string& session, const std::string& base_url,
                                 const std::optional<std::string>& mime_type = std::nullopt,
                                 const std::optional<std::string>& media_ext = std::nullopt);

// The largest document a document message carries. WhatsApp takes documents
// of at most 2 GB, and the gateway refuses a sendFile body whose document is
// larger after reading it all; refusing here saves sending 2.7 GB of base64
// for nothing and says why.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 2'000'000'000;

// The same request as above with the data URL of an open document, produced
// while the request is sent: the body is byte for byte the one the string
// form gives, but the data URL is never held whole. A document that changed
// since it was opened, or fails to read, fails this send (status 500) and
// never goes out short or mixed; a document over MAX_DOCUMENT_BYTES fails
// with 413 and no HTTP call. With DocumentField::data the same base64 text
// goes into "file"."data", without the data URL's "data:<type>;base64,".
SendResult send_whatsapp_message(const std::optional<std::string>& phone, const std::string& text,
                                 const DataUrlDocument& document, const std::optional<std::string>& filename,
                                 const std::string& api_key, const std::string& session, const std::string& base_url,
                                 const std::optional<std::string>& mime_type = std::nullopt,
                                 const std::optional<std::string>& media_ext = std::nullopt,
                                 DocumentField field = DocumentField::url);

}  // namespace brenvik
