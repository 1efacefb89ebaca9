/*
 * Decides which notifications reach the sink and when, and words them. State changes and posts
 * come in through condition() and post(): a new scan or key state is shown at once or dropped,
 * while failed sends and missed files wait in pending_ and an unreachable gateway only starts a
 * timer. Those come out through poll(), which returns the time at which it wants to be called
 * again. show() records the time of each notification, and that record spaces out later ones of
 * the same kind.
 */
#include "app/core/notification_policy.h"

#include <algorithm>

namespace brenvik::core {
namespace {

std::string counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The cause outranks the phase: phase failed with cause key_refused gives key_refused, and the
// phase is read only when the cause is none. What neither switch returns ends as connecting.
GatewayCondition condition_of(const SessionState& state) {
    switch (state.cause) {
        case SessionCause::key_refused:
            return GatewayCondition::key_refused;
        case SessionCause::unreachable:
            return GatewayCondition::unreachable;
        case SessionCause::not_configured:
        case SessionCause::session_unknown:
        case SessionCause::base_url_not_found:
        case SessionCause::no_watched_folder:
            return GatewayCondition::needs_setup;
        case SessionCause::none:
            break;
    }
    switch (state.phase) {
        case SessionPhase::working:
            return GatewayCondition::working;
        case SessionPhase::pairing:
        case SessionPhase::qr_missing:
            return GatewayCondition::needs_scan;
        case SessionPhase::failed:
            return GatewayCondition::failed;
        case SessionPhase::connecting:
            break;
    }
    return GatewayCondition::connecting;
}

// The meaning of count depends on the kind: messages, files, or minutes without an answer for
// gateway_unreachable. The scan and key texts do not use it.
Notification notification_for(NoticeKind kind, int count) {
    Notification n;
    n.kind = kind;
    n.count = count;
    switch (kind) {
        case NoticeKind::sends_failed:
            n.title = "Brenvik: " + counted(count, "message was not sent", "messages were not sent");
            n.text = (count == 1 ? std::string("A message could not be sent.")
                                 : counted(count, "message", "messages") + " could not be sent.") +
                     " Click to open History.";
            break;
        case NoticeKind::scan_needed:
            n.title = "Brenvik: scan the QR code";
            n.text = "The WhatsApp session needs to be paired again. Open Brenvik and scan the QR code.";
            break;
        case NoticeKind::key_refused:
            n.title = "Brenvik: the API key was refused";
            n.text = KEY_REFUSED_TEXT;
            break;
        case NoticeKind::gateway_unreachable:
            n.title = "Brenvik: the gateway cannot be reached";
            n.text = "The WhatsApp gateway has not answered for " + counted(count, "minute", "minutes") +
                     ". Brenvik keeps trying; messages wait until it answers.";
            break;
        case NoticeKind::missed_files_sent:
            n.title = "Brenvik: sending " + counted(count, "file", "files");
            n.text = counted(count, "file", "files") + " that arrived while Brenvik was not watching " +
                     (count == 1 ? "is" : "are") + " being sent without asking.";
            break;
    }
    return n;
}

NotificationPolicy::NotificationPolicy(Sink sink, NotificationTimings timings, Clock clock)
    : sink_(std::move(sink)), timings_(timings), clock_(std::move(clock)) {
    // clock_ is called without a check elsewhere, and calling an empty std::function throws.
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

// Switching off leaves the unreachable timer and the last-shown times alone, so an outage that
// outlasts the off period can still be told after switching on again.
void NotificationPolicy::set_enabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) {
        pending_.clear();
    }
}

void NotificationPolicy::set_window_in_view(bool in_view) {
    in_view_ = in_view;
    if (in_view) {
        // The window shows the failures itself now.
        pending_.erase(NoticeKind::sends_failed);
    }
}

void NotificationPolicy::condition(GatewayCondition condition) {
    const TimePoint now = clock_();
    // A repeated condition must change nothing: otherwise each status pass would restart the
    // unreachable timer and post the scan notice again.
    if (condition == condition_) {
        return;
    }
    condition_ = condition;
    // Any change ends the outage, so unreachable, connecting, unreachable counts from zero again.
    unreachable_since_.reset();
    unreachable_told_ = false;
    switch (condition) {
        case GatewayCondition::unreachable:
            unreachable_since_ = now;
            break;
        case GatewayCondition::needs_scan:
            post(NoticeKind::scan_needed, 1);
            break;
        case GatewayCondition::key_refused:
            post(NoticeKind::key_refused, 1);
            break;
        default:
            break;
    }
}

void NotificationPolicy::post(NoticeKind kind, int count) {
    if (!enabled_ || count <= 0) {
        return;
    }
    const TimePoint now = clock_();
    switch (kind) {
        case NoticeKind::missed_files_sent:
            // Told whether or not the window is in view: the files went out
            // without anyone answering for them.
            add_pending(kind, count, now);
            break;
        case NoticeKind::sends_failed:
            if (!in_view_) {
                // Waits one burst so that failures close together share a notification: 2 at 0 s
                // and 3 at 20 s give one with count 5 at 30 s.
                add_pending(kind, count, now + timings_.burst);
            }
            break;
        case NoticeKind::scan_needed:
        case NoticeKind::key_refused:
        case NoticeKind::gateway_unreachable:
            // A state that begins is told when it begins or not at all.
            if (!in_view_ && allowed(kind, now)) {
                show(kind, count, now);
            }
            break;
    }
}

bool NotificationPolicy::allowed(NoticeKind kind, TimePoint now) const {
    return allowed_from(kind, now) <= now;
}

// The later of `earliest` and the end of the kind's quiet time. With the defaults and a last
// showing at 12:00:00, a send failing at 12:01:00 asks for 12:01:30 but gets 12:05:00; one failing
// at 12:10:00 gets 12:10:30.
NotificationPolicy::TimePoint NotificationPolicy::allowed_from(NoticeKind kind, TimePoint earliest) const {
    const auto last = last_shown_.find(kind);
    return last == last_shown_.end() ? earliest : std::max(earliest, last->second + timings_.per_kind);
}

void NotificationPolicy::add_pending(NoticeKind kind, int count, TimePoint earliest) {
    // try_emplace leaves an existing entry as it is, so only the first post of a burst sets the
    // due time.
    auto [it, added] = pending_.try_emplace(kind);
    if (added) {
        it->second.due = allowed_from(kind, earliest);
    }
    // Added to a burst already waiting, which keeps its time.
    it->second.count += count;
}

void NotificationPolicy::show(NoticeKind kind, int count, TimePoint now) {
    last_shown_[kind] = now;
    if (sink_) {
        sink_(notification_for(kind, count));
    }
}

std::optional<std::chrono::steady_clock::time_point> NotificationPolicy::poll() {
    const TimePoint now = clock_();
    std::optional<TimePoint> next;
    auto later = [&next](TimePoint t) { next = next ? std::min(*next, t) : t; };
    for (auto it = pending_.begin(); it != pending_.end();) {
        // The view is not checked again here: coming into view has already erased waiting
        // failures, and missed files are told either way.
        if (it->second.due <= now) {
            // Copied out first, because erase destroys the entry.
            const NoticeKind kind = it->first;
            const int count = it->second.count;
            it = pending_.erase(it);
            show(kind, count, now);
        } else {
            later(it->second.due);
            ++it;
        }
    }
    // The outage is not in pending_; its due time is worked out afresh on each poll. Unreachable
    // since 10:00 with the default 3 minutes is due at 10:03, or at 10:04 if the last such notice
    // was shown at 9:59.
    if (unreachable_since_ && !unreachable_told_ && enabled_) {
        const TimePoint due =
            allowed_from(NoticeKind::gateway_unreachable, *unreachable_since_ + timings_.unreachable_after);
        if (due > now) {
            later(due);
        } else if (!in_view_) {
            const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *unreachable_since_).count();
            // Whole minutes, rounded down: 3 min 40 s is told as 3. The floor of 1 keeps a shorter
            // unreachable_after from saying 0 minutes.
            show(NoticeKind::gateway_unreachable, static_cast<int>(std::max<long long>(1, minutes)), now);
            // One outage is told once, however long it lasts; condition() clears this on the next
            // change.
            unreachable_told_ = true;
        }
        // In view: told when the window leaves the view, if it still lasts.
    }
    return next;
}

}  // namespace brenvik::core
