// The process-wide door for notifications the person should get while the
// window is out of view: any thread of app/ posts what happened (a failed
// send, files sent without asking), the window's notification policy, once
// it is set as the sink, decides what is shown. Without a sink a post is
// dropped.
#pragma once

#include <functional>

namespace brenvik::notices {

enum class NoticeKind {
    sends_failed,         // sends failed (counted per burst)
    scan_needed,          // the session needs its QR code scanned again
    key_refused,          // the gateway refused the API key
    gateway_unreachable,  // the gateway has not been reached for a while
    missed_files_sent,    // files that arrived while not watching were sent without asking
};

// What a post carries: its kind and how many things it counts.
using Sink = std::function<void(NoticeKind kind, int count)>;

// Sets (or, with an empty function, removes) the sink; thread-safe. The sink
// is called on the posting thread.
void set_sink(Sink sink);

// From any thread. A post already under way when the sink is replaced may
// still reach the one it replaced.
void post(NoticeKind kind, int count = 1);

}  // namespace brenvik::notices
