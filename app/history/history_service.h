// The journal at work: it follows the notification road and the folder
// watcher, keeps the watcher's heartbeat, prunes old rows, asks about files
// that arrived while the program was not running, and resends on request.
// Its own thread runs the heartbeat, the catch-up and resends, one at a time.
#pragma once

#include "app/dispatch/road_observer.h"
#include "app/history/history_query.h"
#include "app/history/journal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brenvik::history {

struct HistoryOptions {
    Clock clock = system_now_ms;
    SynchronousMode sync;
    // How often the running watcher's heartbeat is written.
    std::chrono::milliseconds heartbeat{60000};
    // Rows are pruned at start and then once a day.
    std::chrono::milliseconds prune_every{24 * 60 * 60 * 1000};
    // The road's settling pause for the files sent by the catch-up.
    std::chrono::milliseconds catch_up_pause{1000};
    std::size_t catch_up_limit = 500;
};

class HistoryService : public RoadObserver, public std::enable_shared_from_this<HistoryService> {
public:
    // Opens the journal and starts the service's thread. Never fails: a
    // journal that cannot be opened is logged and the road goes on unrecorded.
    static std::shared_ptr<HistoryService> start(const std::filesystem::path& journal_file,
                                                 HistoryOptions options = {});
    ~HistoryService() override;
    // Ends the thread after the job in progress; later jobs are dropped.
    void stop();

    bool recording() const { return journal_ != nullptr; }
    const std::filesystem::path& journal_path() const { return path_; }
    // Changes with every write, so a reader knows when to look again.
    std::uint64_t generation() const { return generation_.load(); }
    // The attempt whose request is out now, if any.
    std::optional<std::int64_t> in_flight_attempt() const;

    // Sends the rows' messages again through the road, one after the other:
    // a recipient's row to that recipient, a file's row to all of its
    // recipients. A file that is gone is reported in one box.
    void resend(std::vector<HistoryRow> rows);
    // Waits until no job is queued or running (tests).
    bool wait_idle(std::chrono::milliseconds limit);

    // RoadObserver
    std::unique_ptr<RoadRecord> begin(const std::string& path, const RoadContext& context) noexcept override;
    void watching_started(const std::vector<std::filesystem::path>& folders) noexcept override;
    void watching_stopped() noexcept override;

    // Runs `write` on the journal; a failure is logged once and swallowed.
    template <typename Write>
    bool guarded(Write&& write) noexcept {
        if (!journal_) {
            return false;
        }
        try {
            write(*journal_);
            generation_.fetch_add(1);
            return true;
        } catch (const std::exception& e) {
            note_failure(e.what());
        } catch (...) {
            note_failure("unknown failure");
        }
        return false;
    }
    void set_in_flight(std::optional<std::int64_t> attempt);

private:
    HistoryService(std::filesystem::path path, HistoryOptions options);
    void open_journal();
    void note_failure(const std::string& what) noexcept;
    void post(std::function<void()> job);
    void run();
    void tick();
    void catch_up(const std::vector<std::filesystem::path>& folders, std::int64_t until);
    void resend_one(const HistoryRow& row, std::vector<std::string>& gone);

    std::filesystem::path path_;
    HistoryOptions options_;
    std::unique_ptr<Journal> journal_;
    std::optional<std::int64_t> previous_end_;  // when the last run's watching ended
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> failure_logged_{false};
    std::atomic<bool> asked_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    bool watching_ = false;
    std::optional<std::int64_t> in_flight_;
    std::int64_t last_heartbeat_ = 0;
    std::int64_t last_prune_ = 0;
    std::thread thread_;
};

// The service of the running program, or none (set by start-up and tests).
std::shared_ptr<HistoryService> history_service();
void set_history_service(std::shared_ptr<HistoryService> service);

}  // namespace brenvik::history
