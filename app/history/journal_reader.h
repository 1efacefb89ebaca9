// Reads of the journal on a thread of their own, for the window: a read can
// take long on a big journal or wait for a lock, and the GUI thread must go
// on meanwhile. Reads run one after the other over one HistoryQuery, opened
// when first needed and again after a failure. A newer read can cancel the
// older ones (a search typed further), and nothing is delivered once the
// reader is gone.
#pragma once

#include "app/history/history_query.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace brenvik::history {

class JournalReader {
public:
    explicit JournalReader(std::filesystem::path journal);
    // Cuts short a read still running and drops its result; waits for the
    // reader's thread to end, at most JOIN_LIMIT (a read stuck in the system,
    // such as an open that waits, is then left to finish on its own).
    ~JournalReader();
    static constexpr std::chrono::milliseconds JOIN_LIMIT{2000};
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    const std::filesystem::path& journal() const;

    // Queues `read`; on the reader's thread its result goes to `deliver`, or
    // the failure's text to `failed` (the journal cannot be opened or read).
    // A cancelled read calls neither. Returns the read's ticket.
    template <typename Result>
    std::uint64_t post(std::function<Result(HistoryQuery&)> read, std::function<void(Result)> deliver,
                       std::function<void(const std::string&)> failed) {
        return post_job(
            [read = std::move(read), deliver = std::move(deliver)](HistoryQuery& query) -> std::function<void()> {
                auto result = std::make_shared<Result>(read(query));
                return [deliver, result] { deliver(std::move(*result)); };
            },
            std::move(failed));
    }

    // Drops the reads queued before `ticket` and cuts short the one running
    // if it is one of them.
    void cancel_before(std::uint64_t ticket);

    // Waits until no read is queued or running (tests and benchmarks).
    bool wait_idle(std::chrono::milliseconds limit);

    struct State;

private:
    using Job = std::function<std::function<void()>(HistoryQuery&)>;
    std::uint64_t post_job(Job read, std::function<void(const std::string&)> failed);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace brenvik::history
