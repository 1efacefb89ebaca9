// The message journal: one row per notification file the road took up and
// one per attempt to reach a recipient, in an SQLite database of the data
// folder. One connection writes; readers open their own (HistoryQuery).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace brenvik::history {

// A failure of the database; the message is SQLite's own text.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    JournalError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    // Another connection holds a lock the statement needed: the same
    // statement may well go through later.
    bool busy() const;

private:
    int code_ = 0;  // SQLite's result code, 0 when none
};

// Milliseconds since the epoch; tests move it.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

inline constexpr std::int64_t RETENTION_MS = std::int64_t{180} * 24 * 60 * 60 * 1000;

// The most characters of each text the journal stores; a longer one is kept
// as its beginning and "… (cut, N characters)". Notification files are outside
// input: one 6 MB party must cost neither the disk nor the History window.
inline constexpr std::size_t PARTY_CHARS = 300;
inline constexpr std::size_t VALUE_CHARS = 200;   // voucher, transaction number, amount, number
inline constexpr std::size_t PATH_CHARS = 32768;  // a Windows path's own limit
inline constexpr std::size_t REASON_CHARS = 2000;
inline constexpr std::size_t MESSAGE_ID_CHARS = 200;
// `text` as valid UTF-8 and cut to `limit` characters, as the journal stores it;
// a text already stored so is kept as it is.
std::string stored_text(std::string_view text, std::size_t limit);

// An attempt's state. `sending` is written before the request goes out; a
// row left in it after a crash has an unknown outcome, and so has `unknown`:
// the request went out whole and no answer told what became of it.
enum class SendState { sending, sent, failed, skipped, unknown };
const char* state_name(SendState state);
std::optional<SendState> state_from_name(std::string_view name);

// Where a file came from: the folder watcher, the catch-up at start, a
// resend from the History window or the outbox's automatic retry.
enum class Origin { watched, catch_up, resend, retry };
const char* origin_name(Origin origin);

struct FileEntry {
    std::int64_t detected_at = 0;
    std::string path;
    std::int64_t size = -1;  // -1: the file could not be read
    std::string content_hash;
    std::optional<std::string> voucher;
    std::optional<std::string> party;
    std::optional<std::string> trn_no;
    std::optional<std::string> amount;
    bool document_found = false;
    Origin origin = Origin::watched;
};

struct AttemptEntry {
    std::int64_t file_id = 0;
    std::optional<std::string> number;  // none: the outcome of the whole file
    std::string kind;                   // "text", "media" or empty
    SendState state = SendState::sending;
    std::optional<int> http_status;
    std::optional<std::string> message_id;
    std::string reason;
    std::optional<std::int64_t> resend_of;
};

// How long a write waits for a lock that another connection holds.
inline constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT{5000};

struct SynchronousMode {
    // NORMAL, by measurement (bench/history_bench, one file with one
    // recipient on ext4): about 0.2 ms per file against 0.9 ms for FULL,
    // which syncs at each of the file's three commits and would spend the
    // road's whole 1 ms allowance on one recipient. In WAL mode NORMAL loses
    // nothing when the process dies (a crash, a kill): the commits are with
    // the system. Only a power cut can lose the last ones, never the
    // database's consistency.
    bool full = false;
};

class Journal {
public:
    struct Opened {
        std::unique_ptr<Journal> journal;
        bool created = false;                               // there was no database before
        std::optional<std::filesystem::path> damaged_copy;  // a damaged one was kept aside here
    };
    // Opens (creating when absent) the database at `file`, only a regular
    // file. A file that is not a usable database is renamed to
    // "<file>.damaged-<time>" and a new one started. An existing database is
    // opened without a write, so a lock held elsewhere costs nothing here.
    // Throws JournalError when no database can be had at all.
    static Opened open(const std::filesystem::path& file, Clock clock = system_now_ms,
                       SynchronousMode mode = SynchronousMode{},
                       std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

    // Keeps the database at `file` aside as damaged (as open does) and starts
    // a new one there. Throws JournalError.
    static Opened start_over(const std::filesystem::path& file, Clock clock = system_now_ms,
                             SynchronousMode mode = SynchronousMode{},
                             std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void set_busy_timeout(std::chrono::milliseconds timeout);
    std::int64_t now() const { return clock_(); }

    // Each call is one transaction; all throw JournalError.
    std::int64_t add_file(const FileEntry& file);
    std::int64_t add_attempt(const AttemptEntry& attempt);
    // add_file and the file's one outcome row in one transaction.
    std::int64_t add_file_outcome(const FileEntry& file, const AttemptEntry& outcome);
    void finish_attempt(std::int64_t attempt_id, SendState state, std::optional<int> http_status,
                        std::optional<std::string> message_id, const std::string& reason);

    // Whether a file with this path and content was recorded before, or lay
    // in its folder when that folder came onto the watch list (its baseline).
    bool knows_file(const std::string& path, const std::string& content_hash);

    // The baseline: the notification files a folder held when it was first
    // watched, taken as known so that exports older than Brenvik are never
    // offered. Recorded once per folder, in one transaction.
    struct BaselineFile {
        std::string path;
        std::string content_hash;
    };
    bool has_baseline(const std::string& folder);

    // The outbox: recipients whose send surely did not go out, to be tried
    // again at `next_at`. Keyed by the message's first attempt.
    struct Retry {
        std::int64_t key = 0;
        std::int64_t file_id = 0;
        std::string number;
        std::int64_t first_failed_at = 0;
        std::int64_t next_at = 0;
        int tries = 0;             // retries made so far
        std::string path;          // the file's
        std::string content_hash;  // as it was detected
    };
    void put_retry(const Retry& retry);
    std::optional<Retry> retry(std::int64_t key);
    void drop_retry(std::int64_t key);
    // Due at `now` (all when none), in the files' order.
    std::vector<Retry> retries_due(std::optional<std::int64_t> now);
    // Whether the message (its first attempt or any resend of it) was sent.
    bool delivered(std::int64_t key);
    bool has_any_baseline();
    void add_baseline(const std::string& folder, const std::vector<BaselineFile>& files);

    void set_mark(const std::string& key, std::int64_t value);
    std::optional<std::int64_t> mark(const std::string& key);

    // Removes files (and their attempts) detected more than RETENTION_MS
    // before now; returns how many files went.
    int prune();
    // The same for at most `files` of them, the oldest, in one short
    // transaction, so that writes between two batches do not wait long.
    int prune_some(std::size_t files);

    // Runs `statement` as it is (tests and benchmarks build fixtures).
    void execute(const std::string& statement);

private:
    Journal(sqlite3* db, std::filesystem::path path, Clock clock);
    std::int64_t insert_file(const FileEntry& file);
    std::int64_t insert_attempt(const AttemptEntry& attempt);

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path path_;
    Clock clock_;
};

// Mark keys: the last moment the watcher was known to run, and when it was
// stopped in order.
inline constexpr char MARK_HEARTBEAT[] = "watch_heartbeat";
inline constexpr char MARK_STOPPED[] = "watch_stopped";
inline constexpr char MARK_PRUNED[] = "pruned";
// Set when a run could not record everything it did (writes were lost); the
// next catch-up then knows that "not in the journal" may mean "sent".
inline constexpr char MARK_INCOMPLETE[] = "record_incomplete";

// What SQLite's quick check finds wrong with the database at `file` (over a
// connection of its own), or nothing when it is sound. Throws JournalError
// when it cannot be read.
std::optional<std::string> find_damage(const std::filesystem::path& file);

// The journal's file in the program's data folder.
std::filesystem::path journal_file(const std::filesystem::path& data_folder);

}  // namespace brenvik::history
