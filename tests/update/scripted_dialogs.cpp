/*
 * Plays the user's part in tests: calls are stored in one list instead of being shown, and threads
 * in wait_for() are woken as it grows. Answers queued by answer_next() are used up by ask_yes_no()
 * in the same order.
 */
#include "tests/update/scripted_dialogs.h"

#include <stdexcept>

namespace brenvik::testing {

void ScriptedDialogs::answer_next(bool yes) {
    std::lock_guard lock(mutex_);
    answers_.push_back(yes);
}

void ScriptedDialogs::record(ShownDialog dialog) {
    // A failing box throws before it is stored, so shown() does not list it.
    if (fail_boxes_ && (dialog.kind == "info" || dialog.kind == "warning" || dialog.kind == "error")) {
        throw std::runtime_error("the box could not be shown");
    }
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(dialog));
    }
    changed_.notify_all();
}

void ScriptedDialogs::show_info(const std::string& title, const std::string& text) {
    record({"info", title, text});
}
void ScriptedDialogs::show_warning(const std::string& title, const std::string& text) {
    record({"warning", title, text});
}
void ScriptedDialogs::show_error(const std::string& title, const std::string& text) {
    record({"error", title, text});
}

bool ScriptedDialogs::ask_yes_no(const std::string& title, const std::string& text) {
    if (fail_questions_) {
        throw std::runtime_error("the question could not be shown");
    }
    bool yes = false;
    {
        // The lock ends with this block because record() takes the same mutex, which is not
        // recursive; holding it would deadlock.
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            yes = answers_.front();
            answers_.pop_front();
        }
    }
    record({"yes_no", title, text});
    return yes;
}

Answer ScriptedDialogs::ask_yes_no_cancel(const std::string& title, const std::string& text) {
    record({"yes_no_cancel", title, text});
    // Queued answers are not used here and stay for the next yes-or-no question.
    return Answer::Cancel;
}

std::vector<ShownDialog> ScriptedDialogs::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

bool ScriptedDialogs::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
}

}  // namespace brenvik::testing
