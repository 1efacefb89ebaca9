// What the road makes of one send's result: the line it logs (a success as
// written, a failure marked and logged as one), and the word to whoever
// follows the gateway's state when a send shows that the gateway went away
// or its session stopped working.
#pragma once

#include "app/base/log.h"
#include "app/gateway/gateway_client.h"

#include <functional>
#include <string>

namespace brenvik {

// A result the gateway took: a 2xx status and no failure.
bool send_succeeded(const SendResult& result);

struct ResultLine {
    log::Level level = log::Level::Info;
    std::string text;
};

// "✅ Sent <kind> to <number>: <status> – <text>" at INFO for a success; a
// failure has "❌" for "✅", the rest as written, at ERROR, or at WARNING
// when the number itself is unusable (the recipient is skipped).
ResultLine result_line(const char* kind, const std::string& number, const SendResult& result);

// Whether a failed send says something of the gateway's state that a status
// pass should find out now: no answer, or a session no longer working.
bool tells_of_gateway_state(const SendResult& result);

// Called (on the road's thread) after every send that tells of the gateway's
// state; empty: nobody listens. Set at start-up and by tests.
void set_gateway_state_listener(std::function<void()> listener);
// Calls the listener when `result` tells of the gateway's state.
void report_send_result(const SendResult& result);

}  // namespace brenvik
