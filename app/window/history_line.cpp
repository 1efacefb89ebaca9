#include "app/window/history_line.h"

#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "app/history/journal_changes.h"
#include "app/history/journal_reader.h"
#include "app/window/history_window.h"
#include "app/window/queue_drain.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace brenvik::window {
namespace {

std::int64_t next_local_day_start(std::int64_t now) {
    const QDate today = QDateTime::fromMSecsSinceEpoch(now).toLocalTime().date();
    return today.addDays(1).startOfDay().toMSecsSinceEpoch();
}

}  // namespace

HistoryLine::HistoryLine(QObject* context, std::filesystem::path journal,
                         std::function<void(const QString& line, const QString& failed)> changed, Clock clock)
    : context_(context),
      configured_(std::move(journal)),
      changed_(std::move(changed)),
      clock_(clock ? std::move(clock) : Clock(history::system_now_ms)),
      day_timer_(std::make_unique<QTimer>()),
      changes_(std::make_unique<QueueDrain>([this] { refresh(); })) {
    day_timer_->setSingleShot(true);
    day_timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(day_timer_.get(), &QTimer::timeout, day_timer_.get(), [this] { refresh(); });
    listener_ = changes_->waker();
    history::listen_to_journal(listener_);
}

HistoryLine::~HistoryLine() = default;

bool HistoryLine::day_timer_armed() const {
    return day_timer_->isActive();
}

void HistoryLine::arm_day_timer(std::int64_t now) {
    next_day_ = next_local_day_start(now);
    // A timer that came early (the clock was set back) is armed again for
    // what is left; one that comes late finds the new day all the same.
    const std::int64_t wait = std::clamp<std::int64_t>(next_day_ - now, 0, INT_MAX);
    day_timer_->start(static_cast<int>(wait));
}

std::filesystem::path HistoryLine::journal() const {
    if (!configured_.empty()) {
        return configured_;
    }
    const auto service = history::history_service();
    return service ? service->journal_path() : std::filesystem::path();
}

void HistoryLine::refresh() {
    const auto service = history::history_service();
    auto not_recording = service ? service->not_recording_reason() : std::nullopt;
    if (not_recording != not_recording_) {
        not_recording_ = std::move(not_recording);
        show();
    }
    const std::int64_t now = clock_();
    const std::int64_t day = history::local_day_start(now);
    if (day != day_ || !day_timer_->isActive()) {
        arm_day_timer(now);
    }
    const std::uint64_t generation = service ? service->generation() : 0;
    // Looked up again only after a write to the journal or at a new day.
    if (generation == generation_ && day == day_) {
        return;
    }
    // One read at a time: the writes of a burst that come while it runs are
    // read by one more read after it, not by one each.
    if (reading_) {
        read_again_ = true;
        return;
    }
    generation_ = generation;
    day_ = day;
    const std::filesystem::path file = journal();
    if (file.empty()) {
        return;
    }
    if (!reader_ || reader_->journal() != file) {
        reader_ = std::make_unique<history::JournalReader>(file);
    }
    reading_ = true;
    // The reader (and with it every delivery) ends with this line.
    reader_->post<int>([day](history::HistoryQuery& query) { return query.failed_since(day); },
                       [this](int count) {
                           QMetaObject::invokeMethod(
                               context_,
                               [this, count] {
                                   failed_count_ = count;
                                   show();
                                   read_done();
                               },
                               Qt::QueuedConnection);
                       },
                       // No journal yet, or one that cannot be read: the line stays as it is.
                       [this](const std::string&) {
                           QMetaObject::invokeMethod(
                               context_, [this] { read_done(); }, Qt::QueuedConnection);
                       });
}

void HistoryLine::read_done() {
    reading_ = false;
    if (read_again_) {
        read_again_ = false;
        refresh();
    }
}

void HistoryLine::show() {
    changed_(history_status_line(not_recording_, failed_count_), failed_today_line(failed_count_));
}

}  // namespace brenvik::window
