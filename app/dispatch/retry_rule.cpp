#include "app/dispatch/retry_rule.h"

#include <string_view>

namespace brenvik {
namespace {

bool not_reached(std::string_view text) {
    if (text.find("Request body: ") != std::string_view::npos) {
        return false;
    }
    for (std::string_view mark :
         {"Failed to connect", "Couldn't connect", "Could not connect", "Connection refused", "Connection timed out",
          "Could not resolve", "Couldn't resolve", "SSL", "TLS", "certificate"}) {
        if (text.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool surely_not_sent(const SendResult& result) {
    if (result.outcome_unknown) {
        return false;
    }
    switch (result.failure) {
        case GatewayFailure::unreachable:
        case GatewayFailure::not_working:
            return true;
        case GatewayFailure::refused:
            // A proxy or the gateway that cannot take it just now.
            return result.status == 502 || result.status == 503 || result.status == 504;
        case GatewayFailure::invalid:
        case GatewayFailure::document_failed:
        case GatewayFailure::key_refused:
        case GatewayFailure::too_large:
        case GatewayFailure::outcome_unknown:
            return false;
        case GatewayFailure::none:
            break;
    }
    // A result that carries no kind of failure: read by its status.
    switch (result.status) {
        case 422:
        case 502:
        case 503:
        case 504:
            return true;
        case 500:
            // 500 is also the client's own code for an exchange that failed
            // before the request had gone out: retried only when the gateway
            // was not reached (a refused or failed connection, a name that
            // does not resolve, TLS). A document that failed its identity
            // check ("Request body: ...") and the gateway's own 500 answer
            // are not.
            return not_reached(result.text);
        default:
            return false;
    }
}

}  // namespace brenvik
