// Which failed sends are retried by themselves: those that surely did not go
// out, because the gateway was not reached or said it cannot send now. One
// function over the send result, so that a finer reading of the gateway's
// answers can take its place.
#pragma once

#include "app/gateway/gateway_client.h"

namespace brenvik {

// True for: no connection, a name or TLS failure (the request never went
// out whole), the gateway answering 502, 503 or 504, and 422 (the session
// is not working). False for everything else: a refusal of this request
// (400, 401, 403, 404, 413, ...), an unusable number, an answer the gateway
// gave as 500, and every send whose outcome is unknown.
bool surely_not_sent(const SendResult& result);

}  // namespace brenvik
