// Dialogs for tests: records every box and question and answers questions
// from a script (no when the script is empty). Safe to use from any thread.
#pragma once

#include "util/dialogs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace brenvik::testing {

struct ShownDialog {
    std::string kind;  // "info", "warning", "error", "yes_no", "yes_no_cancel"
    std::string title;
    std::string text;
    bool operator==(const ShownDialog&) const = default;
};
inline void PrintTo(const ShownDialog& d, std::ostream* os) {
    *os << d.kind << " \"" << d.title << "\": " << d.text;
}

class ScriptedDialogs final : public Dialogs {
public:
    void answer_next(bool yes);
    // Makes every later question throw, as a failing dialog would.
    void fail_questions() { fail_questions_ = true; }
    // Makes every later information, warning and error box throw.
    void fail_boxes() { fail_boxes_ = true; }

    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override;

    std::vector<ShownDialog> shown() const;
    // Waits until at least `count` dialogs have been shown.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void record(ShownDialog dialog);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ShownDialog> shown_;
    std::deque<bool> answers_;
    std::atomic<bool> fail_questions_{false};
    std::atomic<bool> fail_boxes_{false};
};

}  // namespace brenvik::testing
