// The journal at work: it follows the notification road and the folder
// watcher, keeps the watcher's heartbeat, prunes old rows, asks about files
// that arrived while the program was not running, and resends on request.
// Its own thread opens the journal (never the caller of start) and runs the
// upkeep, the heartbeat, the catch-up and resends, one at a time. The road's
// writes go to a writer of their own (journal_writer.h); the catch-up's
// question is asked on a thread of its own, so that resends and retries do
// not wait for its answer.
#pragma once

#include "app/dispatch/road_observer.h"
#include "app/dispatch/xml_file_handler.h"
#include "app/history/catch_up.h"
#include "app/history/history_query.h"
#include "app/history/journal.h"
#include "app/history/journal_changes.h"
#include "util/dialogs.h"
#include "app/history/journal_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::history {

struct RowIds;

struct HistoryOptions {
    Clock clock = system_now_ms;
    SynchronousMode sync;
    // How often the running watcher's heartbeat is written.
    std::chrono::milliseconds heartbeat{60000};
    // Rows are pruned at start and then once a day.
    std::chrono::milliseconds prune_every{24 * 60 * 60 * 1000};
    // The road's settling pause for the files sent by the catch-up.
    std::chrono::milliseconds catch_up_pause{1000};
    // The most files one catch-up batch offers; the rest come in the next.
    std::size_t catch_up_limit = 500;
    // Whether a send that surely did not go out is retried by itself; none:
    // config.json's "dispatch" -> "retry_failed" (true when not set).
    std::optional<bool> retry_failed;
    // The road's pause before each retry: the pause between sends holds.
    std::chrono::milliseconds retry_pause{1000};
    // The watch list when the journal is first made, whose folders' files
    // then are their baseline (the program passes configured_watch_folders);
    // none: no folder has one until the watcher first starts on it.
    std::function<std::vector<std::filesystem::path>()> listed_folders;
    // How long a write waits for a lock another program holds on the
    // journal before recording stops; the road pays it once, not per write.
    std::chrono::milliseconds write_busy_timeout{200};
    // How long opening waits for such a lock (on the service's own thread).
    std::chrono::milliseconds open_busy_timeout{DEFAULT_BUSY_TIMEOUT};
    // How often a journal that stopped recording is opened again.
    std::chrono::milliseconds reopen_every{30000};
    // The most road writes waiting for the journal at once (past it they
    // are counted as missed), and the pause before one that could not be
    // made is tried again.
    std::size_t write_queue_limit = 2000;
    std::chrono::milliseconds write_retry{1000};
    // How long a send waits for the row that says it is going out to be in
    // the journal while the writes go through; past it (or at once while
    // they wait for the journal) the run is noted incomplete and the send
    // goes all the same.
    std::chrono::milliseconds send_row_wait{200};
    // Expired files removed per transaction while pruning, and the pause
    // after each batch: the journal's lock is not fair, and without a pause
    // the pruning takes it again before a waiting write of the road gets it
    // (bench/history_bench: seconds instead of one batch's few milliseconds).
    std::size_t prune_batch = 500;
    std::chrono::milliseconds prune_pause{2};
};

class HistoryService : public RoadObserver, public std::enable_shared_from_this<HistoryService> {
public:
    // Starts the service's thread, which opens the journal first; returns at
    // once. Never fails: a journal that cannot be opened is logged and the
    // road goes on unrecorded, and it is tried again every reopen_every.
    static std::shared_ptr<HistoryService> start(const std::filesystem::path& journal_file,
                                                 HistoryOptions options = {});
    ~HistoryService() override;
    // Ends the thread after the job in progress; later jobs are dropped.
    // The road's writes still queued are made (or counted as missed) first.
    void stop();

    bool recording() const;
    // Why nothing is recorded now; none while it records (or is still being
    // opened at start).
    std::optional<std::string> not_recording_reason() const;
    const std::filesystem::path& journal_path() const { return path_; }
    // Changes with every write, so a reader knows when to look again; each
    // write and each change of not_recording_reason() is also told through
    // journal_changed().
    std::uint64_t generation() const { return generation_.load(); }
    // The attempt whose request is out now, if any.
    std::optional<std::int64_t> in_flight_attempt() const;

    // Sends the rows' messages again through the road, one after the other:
    // a recipient's row to that recipient, a file's row to all of its
    // recipients. A file that is gone is reported in one box, over
    // `parent` (the window that asked). A sent row is sent once more
    // (a customer who lost the message).
    void resend(std::vector<HistoryRow> rows, DialogParent parent = {});
    // Waits until no job is queued or running, no question is open and the
    // road's writes are made or wait for the journal (tests).
    bool wait_idle(std::chrono::milliseconds limit);

    // Folders that a Save put on the watch list: the notification files in
    // them now are their baseline (known, never caught up).
    void folders_added(std::vector<std::filesystem::path> folders);

    // Catches up the notification files in `folders` that are not known, on
    // the service's thread: called at every start of the watcher. One
    // catch-up waits at most; a start while one runs adds no second.
    void catch_up_on_start(const std::vector<std::filesystem::path>& folders) noexcept;

    // A run's send ended: a recipient whose send surely did not go out is put
    // in the outbox (or its retry rescheduled), one that went out leaves it.
    // On the writer's thread, after the attempt's row; throws JournalError.
    void after_send(Journal& journal, const RoadContext& context, std::int64_t attempt, std::int64_t file_id,
                    const std::string& number, const SendResult& result, SendState state, const std::string& reason);
    // Runs the retries due now, in the files' order (all of them, when the
    // session was just found working).
    void run_retries(bool all);

    // Whether this run lost journal writes, or sent while its rows were
    // still waiting for the journal (the record is incomplete until they are in).
    bool record_incomplete() const { return missed_writes_.load() > 0 || unconfirmed_.load(); }
    // A road's write that the journal could not take.
    void note_missed_write() noexcept;
    // A send goes out before its row is in the journal.
    void note_unconfirmed() noexcept;
    // The road's writes, made on the writer's thread in order. The ticket,
    // or none when the write was given up (counted as missed).
    std::optional<std::uint64_t> submit_write(JournalWriter::Write write) noexcept;
    // Waits for write `ticket` as a send does (send_row_wait).
    bool wait_written(std::uint64_t ticket) noexcept;
    // The message of attempt `key` was delivered by this run.
    void note_delivered(std::int64_t key) noexcept;

    // RoadObserver
    std::unique_ptr<RoadRecord> begin(const std::string& path, const RoadContext& context,
                                      const std::string* content = nullptr) noexcept override;
    void watching_started(const std::vector<std::filesystem::path>& folders) noexcept override;
    void watching_stopped() noexcept override;
    void session_working() noexcept override;
    std::optional<UnknownFiles> unknown_files(const std::filesystem::path& folder, std::size_t limit) noexcept override;

    // Runs `write` on the journal. A failure stops recording (logged once
    // for each reason) until the journal is opened again.
    template <typename Write>
    bool guarded(Write&& write) noexcept {
        std::shared_lock use(journal_use_);
        const std::shared_ptr<Journal> journal = current_journal();
        if (!journal) {
            return false;
        }
        try {
            write(*journal);
            generation_.fetch_add(1);
            journal_changed();
            return true;
        } catch (const std::exception& e) {
            stop_recording(journal, e.what());
        } catch (...) {
            stop_recording(journal, "unknown failure");
        }
        return false;
    }
    void set_in_flight(std::shared_ptr<RowIds> attempt);

private:
    HistoryService(std::filesystem::path path, HistoryOptions options);
    std::shared_ptr<Journal> current_journal() const;
    void open_journal();
    void read_marks(Journal& journal);
    void upkeep();
    void ensure_baseline();
    void replace_damaged(const std::string& damage);
    void stop_recording(const std::shared_ptr<Journal>& journal, const std::string& what) noexcept;
    bool wait_opened(std::chrono::milliseconds limit);
    bool stopping() const;
    void post(std::function<void()> job);
    void run();
    void tick();
    void catch_up(const std::vector<std::filesystem::path>& folders);
    void baseline(Journal& journal, const std::filesystem::path& folder, std::optional<std::int64_t> born_until);
    bool catch_up_batch(const std::vector<std::filesystem::path>& folders);
    void send_caught_up(const std::vector<MissedFile>& files);
    void skip_caught_up(const std::vector<MissedFile>& files, const std::string& reason);
    bool retry_enabled() const;
    bool taken(const std::string& path, const std::string& content_hash) const;
    void take(const std::string& path, const std::string& content_hash);
    std::filesystem::path incomplete_note() const;
    void write_incomplete_mark(Journal& journal);
    void clear_incomplete_note();
    void resend_one(const HistoryRow& row, std::vector<std::string>& gone);
    WriteOutcome apply_write(const JournalWriter::Write& write) noexcept;
    void writes_drained() noexcept;
    bool delivered_here(std::int64_t key) const;
    void ask_in_background(std::vector<MissedFile> files, std::string question, bool default_no);
    void answered(const std::vector<MissedFile>& files, bool send);

    std::filesystem::path path_;
    HistoryOptions options_;
    // Held shared by each write, whole while a damaged journal is replaced.
    std::shared_mutex journal_use_;
    std::shared_ptr<Journal> journal_;          // under mutex_; none while not recording
    std::optional<std::string> off_reason_;     // under mutex_
    bool open_tried_ = false;                   // under mutex_
    std::string logged_reason_;                 // under mutex_: the last failure logged
    bool off_logged_ = false;                   // under mutex_: this stop was logged
    bool marks_read_ = false;                   // the service's thread only
    std::int64_t last_open_ = 0;                // the service's thread only
    std::optional<std::int64_t> previous_end_;  // the service's thread only: when the last run's watching ended
    std::atomic<std::uint64_t> generation_{0};
    // Writes of this run the journal did not take, and whether an earlier
    // run left its record incomplete.
    std::atomic<std::uint64_t> missed_writes_{0};
    std::atomic<bool> incomplete_noted_{false};
    std::atomic<bool> unconfirmed_{false};
    std::atomic<std::uint64_t> missed_marked_{0};  // missed_writes_ when the journal was last marked
    std::atomic<bool> inherited_note_{false};      // the note beside the journal was there at start, not yet told
    bool previous_incomplete_ = false;             // the service's thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    // Ends a catch-up or resend run that waits for a file still being written.
    std::shared_ptr<RoadStop> road_stop_ = std::make_shared<RoadStop>();
    bool watching_ = false;
    std::shared_ptr<RowIds> in_flight_;
    // Messages delivered by this run (their first attempts), the oldest
    // forgotten past TAKEN_KEPT: a retry's check sees them before the
    // writer has recorded them.
    std::set<std::int64_t> delivered_;
    std::deque<std::int64_t> delivered_order_;
    // The catch-up's question, open on its own thread.
    bool question_open_ = false;
    std::thread asker_;
    std::int64_t last_heartbeat_ = 0;
    std::int64_t last_prune_ = 0;
    bool catch_up_queued_ = false;
    std::vector<std::filesystem::path> watched_folders_;  // under mutex_: the watcher's last start
    // Files this run took up (path and content hash), so that none is caught
    // up twice even when the journal does not record; the oldest are
    // forgotten past TAKEN_KEPT. And those the catch-up took, which the
    // notifier's report of the same file (by path and content in this run,
    // by path alone since the watcher's last start) does not send again.
    static constexpr std::size_t TAKEN_KEPT = 100000;
    std::set<std::string> taken_;
    std::deque<std::string> taken_order_;
    std::set<std::string> caught_up_;
    std::set<std::string> caught_up_paths_;  // under mutex_: since the watcher's start
    std::set<std::string> watched_paths_;    // under mutex_: since the watcher's start
    std::thread thread_;
    // Declared last: it ends first, while what its writes use is still there.
    std::unique_ptr<JournalWriter> writer_;
};

// The service of the running program, or none (set by start-up and tests).
std::shared_ptr<HistoryService> history_service();
void set_history_service(std::shared_ptr<HistoryService> service);

}  // namespace brenvik::history
