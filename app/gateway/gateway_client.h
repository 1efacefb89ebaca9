// The WhatsApp gateway's HTTP/JSON operations: session state, QR code, start,
// restart and logout, and the sending of text and document messages. Every
// operation takes the credentials (api_key, session, base_url) and keeps no
// state; no failed exchange raises out of one.
#pragma once

#include "configuration/config.h"

#include <QImage>

#include <chrono>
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
};
GatewayTimeouts gateway_timeouts();
void set_gateway_timeouts(const GatewayTimeouts& timeouts);

std::optional<Json> get_status(const std::string& api_key, const std::string& session, const std::string& base_url);
std::optional<QImage> get_qr(const std::string& api_key, const std::string& session, const std::string& base_url);
std::optional<Json> start_session(const std::string& api_key, const std::string& session, const std::string& base_url);
std::optional<Json> restart_session(const std::string& api_key, const std::string& session,
                                    const std::string& base_url);
// The gateway's answer, or {"error": description} on failure.
Json logout(const std::string& api_key, const std::string& session, const std::string& base_url);

struct SendResult {
    int status = 0;
    std::string text;
};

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

}  // namespace brenvik
