/*
 * Holds one process-wide Dialogs implementation behind a mutex, silent until another is installed,
 * so callers never get null.
 */
#include "util/dialogs.h"

#include <mutex>

namespace brenvik {
namespace {

class SilentDialogs final : public Dialogs {
public:
    void show_info(const std::string&, const std::string&) override {}
    void show_warning(const std::string&, const std::string&) override {}
    void show_error(const std::string&, const std::string&) override {}
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    Answer ask_yes_no_cancel(const std::string&, const std::string&) override { return Answer::Cancel; }
};

std::mutex& dialogs_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Dialogs>& current() {
    static std::shared_ptr<Dialogs> impl = std::make_shared<SilentDialogs>();
    return impl;
}

}  // namespace

// The returned copy shares ownership: an implementation replaced while its box is open stays
// alive, and the lock is not held during the wait.
std::shared_ptr<Dialogs> dialogs() {
    std::lock_guard lock(dialogs_mutex());
    return current();
}

std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> impl) {
    std::lock_guard lock(dialogs_mutex());
    // Copied before the assignment, so the old implementation is not destroyed under the lock.
    auto previous = current();
    current() = impl ? std::move(impl) : std::make_shared<SilentDialogs>();
    return previous;
}

}  // namespace brenvik
