/*
 * Keeps the record of detected files, send attempts, baselines, marks and waiting retries in one
 * SQLite database. Opening prepares the connection and schema in try_open; a database found
 * damaged there is moved aside and a fresh one is made in its place, while any other failure is
 * thrown as JournalError. The resulting Journal owns the connection, and its public methods take
 * mutex_ around their statements, while insert_file and insert_attempt rely on the caller holding
 * it. An attempt points to its file by id, so the file row comes first, and a retry takes its path
 * and hash from that same row. Text goes through stored_text both when written and when looked up,
 * so that a shortened path still matches itself.
 */
#include "app/history/journal.h"

#include "app/history/sqlite_statement.h"
#include "platform/own_file.h"
#include "util/text.h"

#include <QDateTime>

#include <sqlite3.h>

#include <system_error>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;

// Kept in the database's user_version, which is 0 in a new file, so the first opening writes it
// and later ones find it equal and skip the write.
constexpr int SCHEMA_VERSION = 2;

// The statements create only missing tables and indexes; a column added to a table here does not
// reach a database that already has that table. ON DELETE CASCADE works only on a connection with
// foreign_keys on, which try_open sets. resend_of has no foreign key, so it may name an attempt
// that has since been pruned. baseline has no unique key, so the same path and hash may stand in
// it more than once.
constexpr char SCHEMA[] = R"(
CREATE TABLE IF NOT EXISTS files(
    id INTEGER PRIMARY KEY,
    detected_at INTEGER NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    voucher TEXT,
    party TEXT,
    trn_no TEXT,
    amount TEXT,
    document_found INTEGER NOT NULL,
    origin TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS files_by_path ON files(path, content_hash);
CREATE INDEX IF NOT EXISTS files_by_time ON files(detected_at);
CREATE TABLE IF NOT EXISTS attempts(
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    at INTEGER NOT NULL,
    number TEXT,
    kind TEXT NOT NULL,
    state TEXT NOT NULL,
    http_status INTEGER,
    message_id TEXT,
    reason TEXT NOT NULL,
    resend_of INTEGER);
CREATE INDEX IF NOT EXISTS attempts_by_file ON attempts(file_id);
CREATE INDEX IF NOT EXISTS attempts_by_time ON attempts(at);
CREATE INDEX IF NOT EXISTS attempts_by_resend ON attempts(resend_of);
CREATE TABLE IF NOT EXISTS marks(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS baseline_folders(folder TEXT PRIMARY KEY, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS baseline(path TEXT NOT NULL, content_hash TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS baseline_by_path ON baseline(path, content_hash);
CREATE TABLE IF NOT EXISTS outbox(
    key INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    number TEXT NOT NULL,
    first_failed_at INTEGER NOT NULL,
    next_at INTEGER NOT NULL,
    tries INTEGER NOT NULL);
)";

// Closes the handle on every way out, exceptions included, unless release() has handed it on;
// closing the null left behind does nothing.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
    sqlite3* release() { return std::exchange(db, nullptr); }
};

// Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and 779 &
// 0xFF is 11, SQLITE_CORRUPT. Without the mask such a code would not count as damage.
bool is_damage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Opens and prepares the database. Returns SQLITE_OK, or the code that made
// it unusable (with the text in `error`).
int try_open(const fs::path& file, SynchronousMode mode, std::chrono::milliseconds busy_timeout, Connection& c,
             std::string& error) {
    platform::create_own_file(file, file.parent_path());  // the data folder's access, not SQLite's 0644
    try {
        c.db = sql::open_regular(file, sql::Create::yes);
    } catch (const JournalError& e) {
        // SQLITE_CANTOPEN is not damage to is_damage, so a file that merely cannot be opened is
        // left where it is and not moved aside.
        error = e.what();
        return SQLITE_CANTOPEN;
    }
    // Set before the first statement, because switching to WAL or creating the schema can already
    // meet another program's lock.
    sqlite3_busy_timeout(c.db, static_cast<int>(busy_timeout.count()));
    try {
        sql::Statement wal(c.db, "PRAGMA journal_mode=WAL");
        wal.run();
        // SQLite keeps both settings per connection and not in the file, so they are needed at
        // every opening.
        sql::exec(c.db,
                  std::string("PRAGMA synchronous=") + (mode.full ? "FULL" : "NORMAL") + "; PRAGMA foreign_keys=ON;");
        // A database that has its schema is opened without writing to it: a
        // lock another program holds then delays nothing.
        std::int64_t version = 0;
        {
            sql::Statement current(c.db, "PRAGMA user_version");
            if (current.step()) {
                version = current.int64(0);
            }
        }
        // CREATE ... IF NOT EXISTS writes only what is missing.
        sql::exec(c.db, SCHEMA);
        if (version != SCHEMA_VERSION) {
            sql::exec(c.db, "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
        }
        return SQLITE_OK;
    } catch (const JournalError& e) {
        error = e.what();
        // Read while the connection is still open, since the exception's text alone does not tell
        // damage from a lock. Should the connection report SQLITE_OK, SQLITE_ERROR is returned
        // instead, so that the caller does not take the failure for success.
        const int code = sqlite3_extended_errcode(c.db);
        return code == SQLITE_OK ? SQLITE_ERROR : code;
    }
}

// Moves a damaged database (and its write-ahead log) out of the way, beside
// it under a name that says so.
fs::path keep_aside(const fs::path& file) {
    const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    std::error_code ec;
    for (int n = 0; n < 100; ++n) {
        // The stamp and the counter are ASCII, so appending keeps the path's own encoding.
        fs::path copy = file;
        copy += ".damaged-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n));
        if (fs::exists(copy, ec)) {
            continue;
        }
        // The database goes first: if this rename fails, its log is still beside it and nothing
        // has changed.
        fs::rename(file, copy, ec);
        if (ec) {
            throw JournalError("cannot keep the damaged history database aside: " + ec.message());
        }
        // SQLite finds the log by the database's name plus "-wal". Renamed to match, it can still
        // be read with the copy, and it is not left beside the new database, where SQLite could
        // take it for that one's log.
        fs::path wal = file;
        wal += "-wal";
        if (fs::exists(wal, ec)) {
            fs::path wal_copy = copy;
            wal_copy += "-wal";
            fs::rename(wal, wal_copy, ec);
        }
        // The "-shm" file is only an index into the log, which SQLite can build again, so it is
        // not kept.
        fs::path shm = file;
        shm += "-shm";
        fs::remove(shm, ec);
        return copy;
    }
    throw JournalError("cannot keep the damaged history database aside: too many copies");
}

// An absent value stays NULL in its column and so remains distinct from an empty text.
std::optional<std::string> stored_optional(const std::optional<std::string>& value, std::size_t limit) {
    return value ? std::optional<std::string>(stored_text(*value, limit)) : std::nullopt;
}

}  // namespace

// Wall-clock time, so that stored times can be compared between runs; it jumps when the system
// clock is set.
std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// These names are stored in attempts.state, and delivered() looks for 'sent' literally, so
// changing one would cut off the rows already written. The return after the switch serves a value
// outside the enum.
const char* state_name(SendState state) {
    switch (state) {
        case SendState::sending:
            return "sending";
        case SendState::sent:
            return "sent";
        case SendState::failed:
            return "failed";
        case SendState::skipped:
            return "skipped";
        case SendState::unknown:
            return "unknown";
    }
    return "sending";
}

// The reverse of state_name, found by trying each state; one that is added to the enum but not to
// this list would read back as none. The match is exact, including case.
std::optional<SendState> state_from_name(std::string_view name) {
    for (SendState s :
         {SendState::sending, SendState::sent, SendState::failed, SendState::skipped, SendState::unknown}) {
        if (name == state_name(s)) {
            return s;
        }
    }
    return std::nullopt;
}

// Stored in files.origin, so a changed name would no longer match the rows already there.
const char* origin_name(Origin origin) {
    switch (origin) {
        case Origin::watched:
            return "watched";
        case Origin::catch_up:
            return "catch_up";
        case Origin::resend:
            return "resend";
        case Origin::retry:
            return "retry";
    }
    return "watched";
}

std::optional<std::string> find_damage(const fs::path& file) {
    // Declared before the statement, so it is destroyed after it: sqlite3_close refuses to close a
    // connection that still has an unfinished statement.
    Connection c;
    c.db = sql::open_regular(file, sql::Create::no);
    sqlite3_busy_timeout(c.db, static_cast<int>(DEFAULT_BUSY_TIMEOUT.count()));
    sql::exec(c.db, "PRAGMA query_only=1");
    // quick_check(1) stops at the first problem and gives the single row "ok" when it finds none.
    // It reads through the database, so it can find damage that opening does not touch, but unlike
    // integrity_check it does not compare indexes with their tables.
    sql::Statement check(c.db, "PRAGMA quick_check(1)");
    if (check.step() && check.text(0) != "ok") {
        return "integrity check: " + check.text(0);
    }
    return std::nullopt;
}

fs::path journal_file(const fs::path& data_folder) {
    return data_folder / "Brenvik" / "history.sqlite3";
}

Journal::Opened Journal::open(const fs::path& file, Clock clock, SynchronousMode mode,
                              std::chrono::milliseconds busy_timeout) {
    Opened opened;
    std::error_code ec;
    // Must be asked before try_open, which creates the file.
    opened.created = !fs::exists(file, ec);
    Connection c;
    std::string error;
    int rc = try_open(file, mode, busy_timeout, c, error);
    // Only damage leads to a new database; a lock or a missing permission throws below and leaves
    // the file alone. The damaged handle is closed before the rename, and release() empties c for
    // the second try. That try is the last: if it fails as well, its error is thrown. `created` is
    // set because the new journal knows no files or baselines.
    if (rc != SQLITE_OK && is_damage(rc)) {
        sqlite3_close(c.release());
        opened.damaged_copy = keep_aside(file);
        opened.created = true;
        rc = try_open(file, mode, busy_timeout, c, error);
    }
    if (rc != SQLITE_OK) {
        throw JournalError(error);
    }
    opened.journal.reset(new Journal(c.release(), file, std::move(clock)));
    return opened;
}

// Replaces the journal without trying the old one first, for damage that opening does not run
// into. If the old file cannot be renamed, keep_aside throws and no new one is made.
Journal::Opened Journal::start_over(const fs::path& file, Clock clock, SynchronousMode mode,
                                    std::chrono::milliseconds busy_timeout) {
    Opened opened;
    opened.damaged_copy = keep_aside(file);
    opened.created = true;
    Connection c;
    std::string error;
    if (try_open(file, mode, busy_timeout, c, error) != SQLITE_OK) {
        throw JournalError(error);
    }
    opened.journal.reset(new Journal(c.release(), file, std::move(clock)));
    return opened;
}

// Takes over the open handle; the destructor closes it.
Journal::Journal(sqlite3* db, fs::path path, Clock clock) : db_(db), path_(std::move(path)), clock_(std::move(clock)) {}

Journal::~Journal() {
    sqlite3_close(db_);
}

void Journal::set_busy_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

// Masked to the primary code as in is_damage: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5,
// SQLITE_BUSY.
bool JournalError::busy() const {
    const int primary = code_ & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Cutting twice gives the same text as cutting once. With a limit of 10, a text of 25 characters
// becomes its first 10 and a mark; passed in again it is over the limit, but what follows the
// first 10 is just the mark, so it comes back unchanged. Without this a second mark would replace
// the first, and a lookup by a long path could miss its row.
std::string stored_text(std::string_view value, std::size_t limit) {
    std::string text = text::decode_utf8_lossy(value);
    std::string cut = text::cut_for_log(text, limit);
    if (cut.size() != text.size()) {
        // Cut before (the road's writes are cut as they are queued): the
        // first `limit` characters and the mark are kept as they are.
        const std::string_view kept = std::string_view(cut).substr(0, cut.find("\xE2\x80\xA6 (cut, "));
        if (text.compare(0, kept.size(), kept) == 0) {
            const std::string_view rest = std::string_view(text).substr(kept.size());
            // The bound of 40 bytes keeps a long text that merely has such a mark at the limit
            // from being stored whole.
            if (rest.rfind("\xE2\x80\xA6 (cut, ", 0) == 0 && rest.size() <= 40 &&
                rest.substr(rest.size() - 12) == " characters)") {
                return text;
            }
        }
    }
    return cut;
}

// The caller holds mutex_: the last row id belongs to the connection, so an insert from another
// thread in between would give back the wrong id.
std::int64_t Journal::insert_file(const FileEntry& f) {
    sql::Statement st(db_,
                      "INSERT INTO files(detected_at, path, size, content_hash, voucher, party, trn_no, amount, "
                      "document_found, origin) VALUES(?,?,?,?,?,?,?,?,?,?)");
    st.bind(1, f.detected_at)
        .bind(2, stored_text(f.path, PATH_CHARS))
        .bind(3, f.size)
        .bind(4, f.content_hash)
        .bind(5, stored_optional(f.voucher, VALUE_CHARS))
        .bind(6, stored_optional(f.party, PARTY_CHARS))
        .bind(7, stored_optional(f.trn_no, VALUE_CHARS))
        .bind(8, stored_optional(f.amount, VALUE_CHARS))
        .bind(9, std::int64_t{f.document_found ? 1 : 0})
        .bind(10, std::string(origin_name(f.origin)));
    st.run();
    return sqlite3_last_insert_rowid(db_);
}

// The caller holds mutex_. The time is taken from clock_ as the row is written, and finish_attempt
// leaves it as it is. With foreign keys on, a file_id that is not in files makes the insert fail.
std::int64_t Journal::insert_attempt(const AttemptEntry& a) {
    sql::Statement st(db_,
                      "INSERT INTO attempts(file_id, at, number, kind, state, http_status, message_id, reason, "
                      "resend_of) VALUES(?,?,?,?,?,?,?,?,?)");
    st.bind(1, a.file_id)
        .bind(2, clock_())
        .bind(3, stored_optional(a.number, VALUE_CHARS))
        .bind(4, a.kind)
        .bind(5, std::string(state_name(a.state)))
        .bind(6, a.http_status ? std::optional<std::int64_t>(*a.http_status) : std::nullopt)
        .bind(7, stored_optional(a.message_id, MESSAGE_ID_CHARS))
        .bind(8, stored_text(a.reason, REASON_CHARS))
        .bind(9, a.resend_of);
    st.run();
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Journal::add_file(const FileEntry& file) {
    std::lock_guard lock(mutex_);
    return insert_file(file);
}

std::int64_t Journal::add_attempt(const AttemptEntry& attempt) {
    std::lock_guard lock(mutex_);
    return insert_attempt(attempt);
}

// Writes both rows in one transaction, so the journal does not show the file without its outcome.
// The file_id in `outcome` is ignored and replaced by the new row's id.
std::int64_t Journal::add_file_outcome(const FileEntry& file, const AttemptEntry& outcome) {
    std::lock_guard lock(mutex_);
    sql::Transaction tx(db_);
    AttemptEntry row = outcome;
    row.file_id = insert_file(file);
    insert_attempt(row);
    tx.commit();
    return row.file_id;
}

// Completes a row that add_attempt wrote earlier. An absent http_status or message_id overwrites
// the column with NULL, and an id that no longer exists changes nothing and raises no error.
void Journal::finish_attempt(std::int64_t attempt_id, SendState state, std::optional<int> http_status,
                             std::optional<std::string> message_id, const std::string& reason) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "UPDATE attempts SET state=?, http_status=?, message_id=?, reason=? WHERE id=?");
    st.bind(1, std::string(state_name(state)))
        .bind(2, http_status ? std::optional<std::int64_t>(*http_status) : std::nullopt)
        .bind(3, stored_optional(message_id, MESSAGE_ID_CHARS))
        .bind(4, stored_text(reason, REASON_CHARS))
        .bind(5, attempt_id);
    st.run();
}

// Path and hash must both match, so a file rewritten with other content under the same name counts
// as unknown. The path is shortened as it was when stored; a raw long path would not be found.
bool Journal::knows_file(const std::string& path, const std::string& content_hash) {
    std::lock_guard lock(mutex_);
    const std::string stored = stored_text(path, PATH_CHARS);
    for (const char* table : {"files", "baseline"}) {
        // A table name cannot be bound as a parameter, so it is joined in from the fixed list
        // above.
        sql::Statement st(db_, std::string("SELECT 1 FROM ") + table + " WHERE path=? AND content_hash=? LIMIT 1");
        st.bind(1, stored).bind(2, content_hash);
        if (st.step()) {
            return true;
        }
    }
    return false;
}

bool Journal::has_baseline(const std::string& folder) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "SELECT 1 FROM baseline_folders WHERE folder=?");
    st.bind(1, stored_text(folder, PATH_CHARS));
    return st.step();
}

// One row per key: a second put replaces the whole row, so the caller must carry first_failed_at
// and tries over. The path and content_hash in `r` are not stored here; reading takes them from
// the file's row.
void Journal::put_retry(const Retry& r) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_,
                      "INSERT OR REPLACE INTO outbox(key, file_id, number, first_failed_at, next_at, tries) "
                      "VALUES(?,?,?,?,?,?)");
    st.bind(1, r.key)
        .bind(2, r.file_id)
        .bind(3, stored_text(r.number, VALUE_CHARS))
        .bind(4, r.first_failed_at)
        .bind(5, r.next_at)
        .bind(6, std::int64_t{r.tries});
    st.run();
}

namespace {

// read_retry takes these columns by position, so the list and its indexes must change together.
constexpr char RETRY_COLUMNS[] =
    "SELECT o.key, o.file_id, o.number, o.first_failed_at, o.next_at, o.tries, f.path, f.content_hash "
    "FROM outbox o JOIN files f ON f.id = o.file_id ";

Journal::Retry read_retry(const sql::Statement& st) {
    Journal::Retry r;
    r.key = st.int64(0);
    r.file_id = st.int64(1);
    r.number = st.text(2);
    r.first_failed_at = st.int64(3);
    r.next_at = st.int64(4);
    r.tries = static_cast<int>(st.int64(5));
    r.path = st.text(6);
    r.content_hash = st.text(7);
    return r;
}

}  // namespace

std::optional<Journal::Retry> Journal::retry(std::int64_t key) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, std::string(RETRY_COLUMNS) + "WHERE o.key=?");
    st.bind(1, key);
    if (!st.step()) {
        return std::nullopt;
    }
    return read_retry(st);
}

void Journal::drop_retry(std::int64_t key) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "DELETE FROM outbox WHERE key=?");
    st.bind(1, key);
    st.run();
}

// A retry is due from next_at itself on: with next_at 5000 it is left out at 4999 and returned at
// 5000. No `now` becomes the largest possible time and so returns all rows. The order follows the
// file rows, not the due times. The result is a copy, so the caller may drop or reschedule entries
// while going through it.
std::vector<Journal::Retry> Journal::retries_due(std::optional<std::int64_t> now) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, std::string(RETRY_COLUMNS) + "WHERE o.next_at <= ? ORDER BY o.file_id, o.key");
    st.bind(1, now.value_or(INT64_MAX));
    std::vector<Retry> due;
    while (st.step()) {
        due.push_back(read_retry(st));
    }
    return due;
}

// `key` is the id of the message's first attempt, and later tries name it in resend_of. If attempt
// 7 failed and attempt 12 with resend_of 7 was sent, delivered(7) is true. A further retry must
// therefore also name 7 and not 12. ?1 is bound once and serves both places.
bool Journal::delivered(std::int64_t key) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "SELECT 1 FROM attempts WHERE (id=?1 OR resend_of=?1) AND state='sent' LIMIT 1");
    st.bind(1, key);
    return st.step();
}

bool Journal::has_any_baseline() {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "SELECT 1 FROM baseline_folders LIMIT 1");
    return st.step();
}

// The folder and its files go in together: a folder marked without its full list would leave old
// files looking unknown to knows_file. An empty list still records the folder, which is how
// has_baseline tells an empty folder from one never seen. A repeated call renews the time and adds
// rows again, which the lookup tolerates.
void Journal::add_baseline(const std::string& folder, const std::vector<BaselineFile>& files) {
    std::lock_guard lock(mutex_);
    sql::Transaction tx(db_);
    {
        sql::Statement st(db_, "INSERT OR REPLACE INTO baseline_folders(folder, at) VALUES(?, ?)");
        st.bind(1, stored_text(folder, PATH_CHARS)).bind(2, clock_());
        st.run();
    }
    sql::Statement st(db_, "INSERT INTO baseline(path, content_hash) VALUES(?, ?)");
    for (const auto& file : files) {
        st.bind(1, stored_text(file.path, PATH_CHARS)).bind(2, file.content_hash);
        st.run();
        // SQLite refuses new values on a statement that has run and was not reset.
        st.reset();
    }
    tx.commit();
}

// The latest value wins, even when it is smaller than the stored one.
void Journal::set_mark(const std::string& key, std::int64_t value) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_,
                      "INSERT INTO marks(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    st.bind(1, key).bind(2, value);
    st.run();
}

// None means the mark was never set, which differs from a stored 0.
std::optional<std::int64_t> Journal::mark(const std::string& key) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "SELECT value FROM marks WHERE key=?");
    st.bind(1, key);
    if (!st.step()) {
        return std::nullopt;
    }
    return st.int64(0);
}

// Each batch takes and frees mutex_ by itself, so other threads can write in between. With 2300
// expired files the batches remove 1000, 1000, 300 and then 0, which ends the loop.
int Journal::prune() {
    int removed = 0;
    for (;;) {
        const int some = prune_some(1000);
        removed += some;
        if (some == 0) {
            return removed;
        }
    }
}

// Removes up to `files` of the oldest expired files with everything that hangs on them, waiting
// retries included. A file exactly RETENTION_MS old is kept, as the comparison is strict.
int Journal::prune_some(std::size_t files) {
    std::lock_guard lock(mutex_);
    const std::int64_t cutoff = clock_() - RETENTION_MS;
    sql::Transaction tx(db_);
    // The ids are picked once into a table private to this connection, so that all three deletes
    // work on the same files.
    sql::exec(db_, "CREATE TEMP TABLE IF NOT EXISTS expired(id INTEGER PRIMARY KEY); DELETE FROM temp.expired;");
    sql::Statement pick(db_,
                        "INSERT INTO temp.expired(id) SELECT id FROM files WHERE detected_at < ? "
                        "ORDER BY detected_at LIMIT ?");
    pick.bind(1, cutoff).bind(2, static_cast<std::int64_t>(files));
    pick.run();
    sql::exec(db_, "DELETE FROM outbox WHERE file_id IN (SELECT id FROM temp.expired)");
    sql::exec(db_, "DELETE FROM attempts WHERE file_id IN (SELECT id FROM temp.expired)");
    sql::exec(db_, "DELETE FROM files WHERE id IN (SELECT id FROM temp.expired)");
    // Must be read right after the delete from files: it counts the rows of the latest statement
    // only, and the next DELETE would overwrite it.
    const int removed = sqlite3_changes(db_);
    sql::exec(db_, "DELETE FROM temp.expired");
    tx.commit();
    return removed;
}

// Runs the text as it stands, with no bound values and no shortening by stored_text.
void Journal::execute(const std::string& statement) {
    std::lock_guard lock(mutex_);
    sql::exec(db_, statement);
}

}  // namespace brenvik::history
