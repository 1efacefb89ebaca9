// The status panel's line about the journal: today's failed messages, or why
// nothing is recorded. The count is read on a JournalReader's thread, again
// only after a write to the journal or at a new day.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace brenvik::history {
class JournalReader;
}

namespace brenvik::window {

class HistoryLine {
public:
    // `journal`: the journal to read; empty: the running HistoryService's.
    // `changed` runs on `context`'s thread with the panel's line and the
    // failed-today text (empty when none failed).
    HistoryLine(QObject* context, std::filesystem::path journal,
                std::function<void(const QString& line, const QString& failed)> changed);
    ~HistoryLine();
    HistoryLine(const HistoryLine&) = delete;
    HistoryLine& operator=(const HistoryLine&) = delete;

    std::filesystem::path journal() const;
    void refresh();

private:
    void show();

    QObject* context_;
    std::filesystem::path configured_;
    std::function<void(const QString&, const QString&)> changed_;
    std::unique_ptr<history::JournalReader> reader_;
    std::uint64_t generation_ = UINT64_MAX;
    std::int64_t day_ = 0;
    int failed_count_ = 0;
    std::optional<std::string> not_recording_;
};

}  // namespace brenvik::window
