// The status panel's line about the journal: today's failed messages, or why
// nothing is recorded. The count is read on a JournalReader's thread, again
// only after a change of the journal (told by the running service) or at a
// new day: one single-shot timer for the next local midnight, no poll.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QTimer;

namespace brenvik::history {
class JournalReader;
}

namespace brenvik::window {

class QueueDrain;

class HistoryLine {
public:
    // Milliseconds since the epoch (tests set the day).
    using Clock = std::function<std::int64_t()>;

    // `journal`: the journal to read; empty: the running HistoryService's.
    // `changed` runs on `context`'s thread with the panel's line and the
    // failed-today text (empty when none failed). Lives on that thread.
    HistoryLine(QObject* context, std::filesystem::path journal,
                std::function<void(const QString& line, const QString& failed)> changed, Clock clock = {});
    ~HistoryLine();
    HistoryLine(const HistoryLine&) = delete;
    HistoryLine& operator=(const HistoryLine&) = delete;

    std::filesystem::path journal() const;
    void refresh();
    // The next local midnight the line's timer waits for (ms since the
    // epoch); 0 before the first refresh.
    std::int64_t next_day() const { return next_day_; }
    bool day_timer_armed() const;

private:
    void show();
    void arm_day_timer(std::int64_t now);
    void read_done();

    QObject* context_;
    std::filesystem::path configured_;
    std::function<void(const QString&, const QString&)> changed_;
    std::unique_ptr<history::JournalReader> reader_;
    std::uint64_t generation_ = UINT64_MAX;
    std::int64_t day_ = 0;
    int failed_count_ = 0;
    std::optional<std::string> not_recording_;
    bool reading_ = false;     // a count is on its way
    bool read_again_ = false;  // something changed while it was
    Clock clock_;
    std::unique_ptr<QTimer> day_timer_;
    std::int64_t next_day_ = 0;
    // The journal's changes, handed to this thread: one refresh per burst.
    std::unique_ptr<QueueDrain> changes_;
    std::shared_ptr<const std::function<void()>> listener_;
};

}  // namespace brenvik::window
