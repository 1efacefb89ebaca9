// Which failed sends are retried by themselves: those that surely did not go
// out, because the gateway was not reached or said it cannot send now. One
// function over the send result, so that a finer reading of the gateway's
// answers can take its place.
#pragma once

#include "app/gateway/gateway_client.h"

namespace brenvik {

// True for: the gateway not reached (the request never went out whole), the
// session not working (the gateway's 422 naming its state), and 502, 503 or
// 504. False for everything else: a refusal of this request (400, 401, 403,
// 404, 413, another 422, ...), too large, an unusable number, a document that
// changed, an answer the gateway gave as 500, and every send whose outcome is
// unknown. A result without a failure kind is read by its status and text.
bool surely_not_sent(const SendResult& result);

}  // namespace brenvik
