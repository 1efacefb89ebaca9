// Tells whoever shows what the journal holds that it changed: a write went
// in, or recording stopped or began again. The running service calls
// journal_changed(); a listener is called on the changing thread, so it only
// hands the news to its own thread (and must not throw).
#pragma once

#include <functional>
#include <memory>

namespace brenvik::history {

using JournalListener = std::shared_ptr<const std::function<void()>>;

// Called after each change for as long as the caller keeps `listener`
// (the registry holds it weakly); a change in progress may still call it once.
void listen_to_journal(const JournalListener& listener);
void journal_changed() noexcept;

}  // namespace brenvik::history
