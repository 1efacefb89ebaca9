// The notifications' policy through its recording sink and a clock the test
// moves: kinds, counts, bursts, the rate limit per kind, the window in view
// and the setting; the process-wide door and the road's failed sends.
#include "app/core/notification_policy.h"
#include "app/core/notifying_observer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;
using core::GatewayCondition;
using core::Notification;
using core::NotificationPolicy;
using core::NotificationTimings;
using notices::NoticeKind;

// One notification as the sink received it, with the test clock's time since the start. The
// defaulted comparison lets a test check kind, count and moment in one go.
struct Shown {
    NoticeKind kind;
    int count;
    std::chrono::milliseconds at;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print a Shown in a failure
// message instead of its raw bytes.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{kind " << static_cast<int>(s.kind) << ", count " << s.count << ", at " << s.at.count() << " ms}";
}

// Drives the policy with a clock that moves only when a test says so. The sink notes each
// notification with the moment it was told, so the tests can demand exact times without sleeping.
class PolicyTest : public ::testing::Test {
protected:
    PolicyTest()
        : policy_(
              [this](const Notification& n) {
                  shown_.push_back({n.kind, n.count, elapsed()});
              },
              timings(), [this] { return start_ + elapsed_; }) {
        // Out of view is the state in which failed sends and gateway states are told; tests about
        // the window in view switch it themselves.
        policy_.set_window_in_view(false);
    }
    // The tests' expected times are worked out from these three values: changing one means
    // recalculating moments such as 30 s, 330 s and 600 s below.
    static NotificationTimings timings() {
        NotificationTimings t;
        t.per_kind = 5min;
        t.burst = 30s;
        t.unreachable_after = 3min;
        return t;
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_);
    }
    // Moves the clock on, polling at every due time on the way as the
    // window's timer would.
    void advance(std::chrono::milliseconds by) {
        // poll() tells what is due and returns the next due time, if there is one. The clock jumps
        // from one due time to the next up to `end`, so each notification is stamped with its own
        // moment. From 210 s, a move of five minutes stops at a due time of 330 s before it goes
        // on to 510 s. A due time equal to `end` is still served.
        const auto end = elapsed_ + by;
        for (;;) {
            const auto next = policy_.poll();
            if (!next || *next - start_ > end) {
                break;
            }
            // The clock never goes back, even if the policy names a due time that has already
            // passed.
            elapsed_ = std::max(elapsed_, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - start_));
        }
        // The last poll happens at the end time itself. This is why advance(0ms) tells whatever is
        // due now without moving the clock.
        elapsed_ = end;
        policy_.poll();
    }

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point(1h);
    std::chrono::nanoseconds elapsed_{0};
    std::vector<Shown> shown_;
    // Declared last because its callbacks use the clock and shown_: these exist before the policy
    // is built and are still there when it is destroyed.
    NotificationPolicy policy_;
};

TEST_F(PolicyTest, failed_sends_of_one_burst_make_one_notification_with_their_count) {
    policy_.post(NoticeKind::sends_failed, 1);
    advance(10s);
    policy_.post(NoticeKind::sends_failed, 2);
    // The clock now stands at 29 s, one second short of the burst's end. The 30 s run from the
    // first post; counted from the second one at 10 s, they would end only at 40 s.
    advance(19s);
    EXPECT_TRUE(shown_.empty()) << "told before the burst ended";
    advance(1s);
    EXPECT_EQ(shown_, (std::vector<Shown>{{NoticeKind::sends_failed, 3, 30s}}));
}

TEST_F(PolicyTest, a_kind_is_told_at_most_once_per_five_minutes_and_what_waits_keeps_its_count) {
    policy_.post(NoticeKind::sends_failed, 1);
    advance(30s);
    ASSERT_EQ(shown_.size(), 1u);
    // A second burst a minute later waits for the five minutes to pass.
    advance(60s);
    // Posted at 90 s, this burst would end at 120 s, but the kind was told at 30 s and is held
    // until 330 s. The post at 210 s joins it, so 4 and 1 are told together as 5.
    policy_.post(NoticeKind::sends_failed, 4);
    advance(2min);
    policy_.post(NoticeKind::sends_failed, 1);
    advance(5min);
    EXPECT_EQ(shown_, (std::vector<Shown>{{NoticeKind::sends_failed, 1, 30s}, {NoticeKind::sends_failed, 5, 330s}}));
    // Another kind is not held by it.
    policy_.post(NoticeKind::missed_files_sent, 7);
    // No time passes: files sent unasked are told at once, without a burst to wait for.
    advance(0ms);
    EXPECT_EQ(shown_.back(), (Shown{NoticeKind::missed_files_sent, 7, elapsed()}));
}

TEST_F(PolicyTest, the_window_in_view_is_not_told_about_failed_sends_or_states_but_about_files_sent_unasked) {
    policy_.post(NoticeKind::sends_failed, 2);
    advance(10s);
    // Drops the two that wait, not merely delays them: the ten minutes below would otherwise bring
    // them out.
    policy_.set_window_in_view(true);  // the person looks: the burst is dropped
    policy_.post(NoticeKind::sends_failed, 1);
    policy_.condition(GatewayCondition::needs_scan);
    policy_.condition(GatewayCondition::key_refused);
    advance(10min);
    EXPECT_TRUE(shown_.empty());
    policy_.post(NoticeKind::missed_files_sent, 3);
    advance(0ms);
    EXPECT_EQ(shown_, (std::vector<Shown>{{NoticeKind::missed_files_sent, 3, 610s}}));
}

TEST_F(PolicyTest, switched_off_nothing_is_told_and_what_waited_is_dropped) {
    policy_.post(NoticeKind::sends_failed, 2);
    policy_.set_enabled(false);
    policy_.post(NoticeKind::sends_failed, 1);
    // Switched off, this kind is dropped too, whereas a window in view lets it through.
    policy_.post(NoticeKind::missed_files_sent, 3);
    policy_.condition(GatewayCondition::needs_scan);
    policy_.condition(GatewayCondition::unreachable);
    // Twenty minutes is longer than the burst, the limit per kind and the unreachable delay, so
    // nothing can still be waiting for its time.
    advance(20min);
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(policy_.poll().has_value()) << "a timer stays armed for nothing";
    policy_.condition(GatewayCondition::working);
    policy_.set_enabled(true);
    policy_.post(NoticeKind::missed_files_sent, 1);
    advance(0ms);
    // Exactly one: the posts and states from the time it was switched off do not come back when it
    // is switched on.
    EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(PolicyTest, a_state_is_told_when_it_begins_once_per_five_minutes) {
    struct Step {
        std::chrono::milliseconds after;
        GatewayCondition condition;
        bool told;
    };
    // The waits add up to these moments: the scan is told at 1 s, its return at 81 s is within
    // five minutes and is not told, and the refused key is told at 141 s. The suppressed scan is
    // not made up for later, as the step at 441 s finds nothing new. At 442 s the limit is over
    // and the scan is told again.
    const Step steps[] = {
        {0s, GatewayCondition::connecting, false},   {1s, GatewayCondition::needs_scan, true},
        {10s, GatewayCondition::needs_scan, false},                                                // staying: no repeat
        {10s, GatewayCondition::working, false},     {1min, GatewayCondition::needs_scan, false},  // within 5 min
        {1min, GatewayCondition::key_refused, true},                                               // another kind
        {5min, GatewayCondition::working, false},    {1s, GatewayCondition::needs_scan, true},
        {1s, GatewayCondition::failed, false},
    };
    std::size_t expected = 0;
    for (const Step& step : steps) {
        advance(step.after);
        policy_.condition(step.condition);
        // Told states need no waiting time, so a poll at the same moment must already show the
        // notification.
        advance(0ms);
        expected += step.told ? 1 : 0;
        EXPECT_EQ(shown_.size(), expected) << "at " << elapsed().count() << " ms";
    }
    ASSERT_EQ(shown_.size(), 3u);
    EXPECT_EQ(shown_[0].kind, NoticeKind::scan_needed);
    EXPECT_EQ(shown_[1].kind, NoticeKind::key_refused);
    EXPECT_EQ(shown_[2].kind, NoticeKind::scan_needed);
}

TEST_F(PolicyTest, the_gateway_unreachable_is_told_once_after_three_minutes_with_how_long) {
    policy_.condition(GatewayCondition::unreachable);
    advance(2min);
    // Any other condition ends the outage, even one that is not yet working. The next outage
    // counts its three minutes from zero.
    policy_.condition(GatewayCondition::connecting);  // back before three minutes: nothing
    advance(5min);
    EXPECT_TRUE(shown_.empty());

    policy_.condition(GatewayCondition::unreachable);
    advance(179s);
    EXPECT_TRUE(shown_.empty());
    advance(1s);
    // The second outage begins at 420 s and is told at 600 s, after 180 s. The count of this kind
    // is the minutes away, not a number of events.
    EXPECT_EQ(shown_, (std::vector<Shown>{{NoticeKind::gateway_unreachable, 3, 600s}}));
    advance(30min);
    EXPECT_EQ(shown_.size(), 1u) << "one outage is told once";
}

TEST_F(PolicyTest, an_outage_that_begins_in_view_is_told_once_the_window_leaves_the_view) {
    policy_.set_window_in_view(true);
    policy_.condition(GatewayCondition::unreachable);
    advance(4min);
    EXPECT_TRUE(shown_.empty());
    policy_.set_window_in_view(false);
    advance(0ms);
    // The outage's beginning is kept while the window is in view. Leaving the view therefore tells
    // it at once with the true four minutes instead of starting a new wait of three.
    EXPECT_EQ(shown_, (std::vector<Shown>{{NoticeKind::gateway_unreachable, 4, 240s}}));
}

TEST(NotificationWords, each_kind_says_what_happened_with_its_count) {
    // One and several are worded differently, so both forms are checked.
    EXPECT_EQ(core::notification_for(NoticeKind::sends_failed, 1).text,
              "A message could not be sent. Click to open History.");
    EXPECT_EQ(core::notification_for(NoticeKind::sends_failed, 3).text,
              "3 messages could not be sent. Click to open History.");
    EXPECT_EQ(core::notification_for(NoticeKind::sends_failed, 3).title, "Brenvik: 3 messages were not sent");
    EXPECT_EQ(core::notification_for(NoticeKind::missed_files_sent, 12).text,
              "12 files that arrived while Brenvik was not watching are being sent without asking.");
    EXPECT_EQ(core::notification_for(NoticeKind::key_refused, 1).text, KEY_REFUSED_TEXT);
    EXPECT_NE(core::notification_for(NoticeKind::scan_needed, 1).text.find("scan the QR code"), std::string::npos);
    // For this kind the count is put into the text as minutes.
    EXPECT_NE(core::notification_for(NoticeKind::gateway_unreachable, 4).text.find("4 minutes"), std::string::npos);
}

TEST(GatewayConditionOf, the_session_state_gives_its_condition) {
    EXPECT_EQ(core::condition_of(SessionState::working()), GatewayCondition::working);
    EXPECT_EQ(core::condition_of(SessionState::connecting()), GatewayCondition::connecting);
    // A QR code to show and a QR code that could not be had both ask the person to scan. The
    // picture's content plays no part.
    EXPECT_EQ(core::condition_of(SessionState::pairing(QImage(4, 4, QImage::Format_RGB32))),
              GatewayCondition::needs_scan);
    EXPECT_EQ(core::condition_of(SessionState::qr_missing()), GatewayCondition::needs_scan);
    EXPECT_EQ(core::condition_of(SessionState::failed()), GatewayCondition::failed);
    EXPECT_EQ(core::condition_of(SessionState::key_refused("401")), GatewayCondition::key_refused);
    EXPECT_EQ(core::condition_of(SessionState::unreachable("http://127.0.0.1:9/api/", {}, "refused")),
              GatewayCondition::unreachable);
    EXPECT_EQ(core::condition_of(SessionState::watching(2)), GatewayCondition::working);
    // States that only other settings can mend share one condition. Watching no folder at all is
    // among them, while watching two folders counts as working.
    for (const SessionState& setup :
         {SessionState::not_configured("API key"), SessionState::session_unknown("Session not found"),
          SessionState::base_url_not_found("http://127.0.0.1:9/api", "404"), SessionState::watching(0)}) {
        EXPECT_EQ(core::condition_of(setup), GatewayCondition::needs_setup) << static_cast<int>(setup.cause);
    }
}

// A gateway that stays away is told about once it has been away three minutes,
// from the worker's real states (each pass repeats the same one).
TEST_F(PolicyTest, the_workers_unreachable_passes_lead_to_one_notification) {
    // Twenty passes of 10 s make 200 s, just past the three minutes. If each repeated state began
    // the outage anew, no wait would grow beyond 10 s and nothing would be told; the passes after
    // 180 s must not tell it again.
    for (int pass = 0; pass < 20; ++pass) {
        policy_.condition(core::condition_of(SessionState::unreachable("http://127.0.0.1:9/api/", {}, "refused")));
        advance(10s);
        policy_.poll();
    }
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].kind, NoticeKind::gateway_unreachable);
}

// ---- The door and the road's failed sends ----

struct Posted {
    NoticeKind kind;
    int count;
};

// Takes the process-wide sink for as long as it lives. The destructor has to clear it, as the sink
// holds a pointer to this object and a later post would write into a dead vector.
class PostRecorder {
public:
    PostRecorder() {
        notices::set_sink([this](NoticeKind kind, int count) { posted.push_back({kind, count}); });
    }
    ~PostRecorder() { notices::set_sink({}); }
    std::vector<Posted> posted;
};

// The journal's part, reduced to what it was told.
class InnerRecord final : public RoadRecord {
public:
    // Writes into the observer's own list, so calls on the observer and on its records stand in
    // one order. The observer must outlive its records.
    explicit InnerRecord(std::vector<std::string>& calls) : calls_(calls) {}
    void understood(const NotificationValues&, bool) noexcept override { calls_.push_back("understood"); }
    void skipped(const std::string& reason) noexcept override { calls_.push_back("skipped " + reason); }
    void failed(const std::string& reason) noexcept override { calls_.push_back("failed " + reason); }
    void sending(const std::string& number, const char*) noexcept override { calls_.push_back("sending " + number); }
    void finished(const SendResult& result) noexcept override {
        calls_.push_back("finished " + std::to_string(result.status));
    }
    // True on purpose: a wrapper that answered false by itself instead of asking the inner record
    // would be noticed.
    bool already_taken() const noexcept override { return true; }

private:
    std::vector<std::string>& calls_;
};

class InnerObserver final : public RoadObserver {
public:
    std::unique_ptr<RoadRecord> begin(const std::string& path, const RoadContext&,
                                      const std::string* content) noexcept override {
        // Notes the content only when a pointer was given, which shows whether the wrapper handed
        // it on.
        calls.push_back("begin " + path + (content ? " with " + *content : ""));
        return std::make_unique<InnerRecord>(calls);
    }
    void reading(const std::string& path) noexcept override { calls.push_back("reading " + path); }
    void watching_started(const std::vector<std::filesystem::path>&) noexcept override { calls.push_back("started"); }
    void watching_stopped() noexcept override { calls.push_back("stopped"); }
    void session_working() noexcept override { calls.push_back("working"); }
    std::optional<UnknownFiles> unknown_files(const std::filesystem::path& folder,
                                              std::size_t limit) noexcept override {
        calls.push_back("unknown " + folder.string() + " " + std::to_string(limit));
        // An empty result that is still a value, so the test can tell it from a wrapper that
        // returns nothing.
        return UnknownFiles{};
    }
    std::vector<std::string> calls;
};

TEST(NotifyingRoadObserver, passes_everything_on_and_posts_each_failed_send_but_not_a_retrys) {
    PostRecorder recorder;
    auto inner = std::make_shared<InnerObserver>();
    core::NotifyingRoadObserver observer(inner);
    observer.watching_started({});
    auto record = observer.begin("a.xml", RoadContext{});
    EXPECT_TRUE(record->already_taken());
    record->sending("1", "text");
    record->finished(SendResult{201, "ok", false, GatewayFailure::none});
    record->sending("2", "text");
    // The first of the two that are posted. The 400 below is a number the gateway calls invalid,
    // which is no failed send.
    record->finished(SendResult{500, "down", false, GatewayFailure::refused});
    record->sending("3", "text");
    record->finished(SendResult{400, "bad number", false, GatewayFailure::invalid});
    // The second one posted: a file given up on counts although no send was finished for it.
    record->failed("not well-formed");
    RoadContext retry_context;
    retry_context.origin = RoadOrigin::retry;
    auto retry = observer.begin("b.xml", retry_context);
    // The same result would be posted for a file from the folder. The record was begun with the
    // retry origin, so it reaches the inner record but makes no notification.
    retry->finished(SendResult{0, "no answer", false, GatewayFailure::unreachable});
    observer.session_working();
    // The road's read and the overflow's rescan reach the journal through the wrapper too.
    observer.reading("c.xml");
    const std::string bytes = "<r/>";
    observer.begin("c.xml", RoadContext{}, &bytes);
    EXPECT_TRUE(observer.unknown_files("/export", 1000).has_value());
    observer.watching_stopped();
    EXPECT_EQ(inner->calls,
              (std::vector<std::string>{"started", "begin a.xml", "sending 1", "finished 201", "sending 2",
                                        "finished 500", "sending 3", "finished 400", "failed not well-formed",
                                        "begin b.xml", "finished 0", "working", "reading c.xml",
                                        "begin c.xml with <r/>", "unknown /export 1000", "stopped"}));
    ASSERT_EQ(recorder.posted.size(), 2u) << "the 500 and the file given up on";
    for (const Posted& p : recorder.posted) {
        EXPECT_EQ(p.kind, NoticeKind::sends_failed);
        EXPECT_EQ(p.count, 1);
    }
}

// The status alone does not decide, nor does the failure kind: 200 and 302 both come with `none`,
// yet only the 302 failed, and a 400 marked invalid does not count. A send whose outcome is
// unknown counts as failed.
TEST(NotifyingRoadObserver, what_counts_as_a_failed_send) {
    struct Case {
        SendResult result;
        bool failed;
    };
    const Case cases[] = {
        {{200, "ok", false, GatewayFailure::none}, false},
        {{201, "ok", false, GatewayFailure::none}, false},
        {{400, "number", false, GatewayFailure::invalid}, false},
        {{422, "not working", false, GatewayFailure::not_working}, true},
        {{0, "no answer", true, GatewayFailure::outcome_unknown}, true},
        {{0, "closed", false, GatewayFailure::unreachable}, true},
        {{302, "moved", false, GatewayFailure::none}, true},
        {{500, "err", false, GatewayFailure::refused}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::counts_as_failed_send(c.result), c.failed) << c.result.status << " " << c.result.text;
    }
}

TEST(Notices, a_post_reaches_the_sink_only_while_one_is_set_and_never_with_nothing_to_count) {
    // Dropped means not kept for later: the recorder set on the next line must not receive it.
    notices::post(NoticeKind::sends_failed);  // no sink: dropped
    PostRecorder recorder;
    notices::post(NoticeKind::missed_files_sent, 4);
    // A count of zero is stopped before the sink, so no notification about nothing can come of it.
    notices::post(NoticeKind::sends_failed, 0);
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].kind, NoticeKind::missed_files_sent);
    EXPECT_EQ(recorder.posted[0].count, 4);
}

}  // namespace
}  // namespace brenvik::testing
