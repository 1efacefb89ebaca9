#include "app/window/history_line.h"

#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "app/history/journal_reader.h"
#include "app/window/history_window.h"

#include <QObject>

namespace brenvik::window {

HistoryLine::HistoryLine(QObject* context, std::filesystem::path journal,
                         std::function<void(const QString& line, const QString& failed)> changed)
    : context_(context), configured_(std::move(journal)), changed_(std::move(changed)) {}

HistoryLine::~HistoryLine() = default;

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
    const std::int64_t now = history::system_now_ms();
    const std::int64_t day = history::local_day_start(now);
    const std::uint64_t generation = service ? service->generation() : 0;
    // Looked up again only after a write to the journal or at a new day.
    if (generation == generation_ && day == day_) {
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
    // The reader (and with it every delivery) ends with this line.
    reader_->post<int>([day](history::HistoryQuery& query) { return query.failed_since(day); },
                       [this](int count) {
                           QMetaObject::invokeMethod(
                               context_,
                               [this, count] {
                                   failed_count_ = count;
                                   show();
                               },
                               Qt::QueuedConnection);
                       },
                       // No journal yet, or one that cannot be read: the line stays as it is.
                       nullptr);
}

void HistoryLine::show() {
    changed_(history_status_line(not_recording_, failed_count_), failed_today_line(failed_count_));
}

}  // namespace brenvik::window
