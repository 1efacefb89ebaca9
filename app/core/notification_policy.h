// What the person is told while the window is out of view (hidden to the
// tray or minimised), without widgets: the kinds, the counts, the bursts of
// failed sends, at most one notification per kind per few minutes, and the
// setting that turns them off. The window feeds it the session's state, the
// window's visibility and the posts of app/base/notices.h; what is to be shown
// goes to a sink (the tray's message; tests record it). A clock seam and
// the timings let tests run without waiting.
#pragma once

#include "app/base/notices.h"
#include "app/supervision/session_state.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace brenvik::core {

using notices::NoticeKind;

// The session as the notifications and the tray badge see it.
enum class GatewayCondition {
    connecting,   // not set up, starting, or not known yet
    working,      // connected
    needs_scan,   // waiting for a QR scan
    key_refused,  // the gateway refuses the API key
    unreachable,  // the gateway cannot be reached
    failed,       // the session failed and is being restarted
    needs_setup,  // a setting is missing or wrong, or no watched folder exists
};

// The session state read as a condition.
GatewayCondition condition_of(const SessionState& state);

struct Notification {
    NoticeKind kind = NoticeKind::sends_failed;
    int count = 1;
    std::string title;
    std::string text;
};

// The notification's words for a kind and a count.
Notification notification_for(NoticeKind kind, int count);

struct NotificationTimings {
    // At most one notification of a kind within this.
    std::chrono::milliseconds per_kind{std::chrono::minutes(5)};
    // Failed sends within this of the burst's first make one notification.
    std::chrono::milliseconds burst{std::chrono::seconds(30)};
    // The gateway unreachable for this long is told.
    std::chrono::milliseconds unreachable_after{std::chrono::minutes(3)};
};

class NotificationPolicy {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const Notification&)>;

    explicit NotificationPolicy(Sink sink, NotificationTimings timings = {}, Clock clock = {});

    // config.json "notifications" -> "enabled"; off drops what waits.
    void set_enabled(bool enabled);
    bool enabled() const { return enabled_; }
    // The window shown and not minimised: the person sees it, so sends that
    // fail and states that begin are not notified (files sent without asking
    // are told either way).
    void set_window_in_view(bool in_view);
    // Each status pass's condition; a change into needs_scan or key_refused
    // is told at once, unreachable once it has lasted unreachable_after.
    void condition(GatewayCondition condition);
    // A post from app/base/notices.h.
    void post(NoticeKind kind, int count);

    // Shows what is due now and returns when to call again; none when nothing waits.
    std::optional<std::chrono::steady_clock::time_point> poll();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Pending {
        int count = 0;
        TimePoint due;
    };
    bool allowed(NoticeKind kind, TimePoint now) const;
    TimePoint allowed_from(NoticeKind kind, TimePoint earliest) const;
    void show(NoticeKind kind, int count, TimePoint now);
    void add_pending(NoticeKind kind, int count, TimePoint earliest);

    Sink sink_;
    NotificationTimings timings_;
    Clock clock_;
    bool enabled_ = true;
    bool in_view_ = true;
    GatewayCondition condition_ = GatewayCondition::connecting;
    std::optional<TimePoint> unreachable_since_;
    bool unreachable_told_ = false;
    std::map<NoticeKind, TimePoint> last_shown_;
    std::map<NoticeKind, Pending> pending_;
};

}  // namespace brenvik::core
