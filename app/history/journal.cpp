#include "app/history/journal.h"

#include "app/history/sqlite_statement.h"
#include "platform/own_file.h"

#include <QDateTime>

#include <sqlite3.h>

#include <system_error>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;

constexpr int SCHEMA_VERSION = 1;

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
)";

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
    sqlite3* release() { return std::exchange(db, nullptr); }
};

std::string u8(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool is_damage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Opens and prepares the database. Returns SQLITE_OK, or the code that made
// it unusable (with the text in `error`).
int try_open(const fs::path& file, SynchronousMode mode, Connection& c, std::string& error) {
    platform::create_own_file(file, file.parent_path());  // the data folder's access, not SQLite's 0644
    int rc = sqlite3_open_v2(u8(file).c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(c.db, 1);
        sqlite3_busy_timeout(c.db, 5000);
        try {
            {
                // Finished before the journal mode changes: a statement still
                // open would hold the read transaction that forbids it.
                sql::Statement check(c.db, "PRAGMA quick_check(1)");
                if (check.step() && check.text(0) != "ok") {
                    error = "integrity check: " + check.text(0);
                    return SQLITE_CORRUPT;
                }
            }
            sql::Statement wal(c.db, "PRAGMA journal_mode=WAL");
            wal.run();
            sql::exec(c.db, std::string("PRAGMA synchronous=") + (mode.full ? "FULL" : "NORMAL") +
                                "; PRAGMA foreign_keys=ON;");
            sql::exec(c.db, SCHEMA);
            sql::exec(c.db, "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
            return SQLITE_OK;
        } catch (const JournalError& e) {
            error = e.what();
            const int code = sqlite3_extended_errcode(c.db);
            return code == SQLITE_OK ? SQLITE_ERROR : code;
        }
    }
    error = c.db ? sqlite3_errmsg(c.db) : "out of memory";
    return rc;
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
        fs::rename(file, copy, ec);
        if (ec) {
            throw JournalError("cannot keep the damaged history database aside: " + ec.message());
        }
        fs::path wal = file;
        wal += "-wal";
        if (fs::exists(wal, ec)) {
            fs::path wal_copy = copy;
            wal_copy += "-wal";
            fs::rename(wal, wal_copy, ec);
        }
        fs::path shm = file;
        shm += "-shm";
        fs::remove(shm, ec);
        return copy;
    }
    throw JournalError("cannot keep the damaged history database aside: too many copies");
}

}  // namespace

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
    }
    return "sending";
}

std::optional<SendState> state_from_name(std::string_view name) {
    for (SendState s : {SendState::sending, SendState::sent, SendState::failed, SendState::skipped}) {
        if (name == state_name(s)) {
            return s;
        }
    }
    return std::nullopt;
}

const char* origin_name(Origin origin) {
    switch (origin) {
        case Origin::watched:
            return "watched";
        case Origin::catch_up:
            return "catch_up";
        case Origin::resend:
            return "resend";
    }
    return "watched";
}

fs::path journal_file(const fs::path& data_folder) {
    return data_folder / "Brenvik" / "history.sqlite3";
}

Journal::Opened Journal::open(const fs::path& file, Clock clock, SynchronousMode mode) {
    Opened opened;
    std::error_code ec;
    opened.created = !fs::exists(file, ec);
    Connection c;
    std::string error;
    int rc = try_open(file, mode, c, error);
    if (rc != SQLITE_OK && is_damage(rc)) {
        sqlite3_close(c.release());
        opened.damaged_copy = keep_aside(file);
        opened.created = true;
        rc = try_open(file, mode, c, error);
    }
    if (rc != SQLITE_OK) {
        throw JournalError(error);
    }
    opened.journal.reset(new Journal(c.release(), file, std::move(clock)));
    return opened;
}

Journal::Journal(sqlite3* db, fs::path path, Clock clock) : db_(db), path_(std::move(path)), clock_(std::move(clock)) {}

Journal::~Journal() {
    sqlite3_close(db_);
}

std::int64_t Journal::insert_file(const FileEntry& f) {
    sql::Statement st(db_,
                      "INSERT INTO files(detected_at, path, size, content_hash, voucher, party, trn_no, amount, "
                      "document_found, origin) VALUES(?,?,?,?,?,?,?,?,?,?)");
    st.bind(1, f.detected_at)
        .bind(2, f.path)
        .bind(3, f.size)
        .bind(4, f.content_hash)
        .bind(5, f.voucher)
        .bind(6, f.party)
        .bind(7, f.trn_no)
        .bind(8, f.amount)
        .bind(9, std::int64_t{f.document_found ? 1 : 0})
        .bind(10, std::string(origin_name(f.origin)));
    st.run();
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Journal::insert_attempt(const AttemptEntry& a) {
    sql::Statement st(db_,
                      "INSERT INTO attempts(file_id, at, number, kind, state, http_status, message_id, reason, "
                      "resend_of) VALUES(?,?,?,?,?,?,?,?,?)");
    st.bind(1, a.file_id)
        .bind(2, clock_())
        .bind(3, a.number)
        .bind(4, a.kind)
        .bind(5, std::string(state_name(a.state)))
        .bind(6, a.http_status ? std::optional<std::int64_t>(*a.http_status) : std::nullopt)
        .bind(7, a.message_id)
        .bind(8, a.reason)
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

std::int64_t Journal::add_file_outcome(const FileEntry& file, const AttemptEntry& outcome) {
    std::lock_guard lock(mutex_);
    sql::Transaction tx(db_);
    AttemptEntry row = outcome;
    row.file_id = insert_file(file);
    insert_attempt(row);
    tx.commit();
    return row.file_id;
}

void Journal::finish_attempt(std::int64_t attempt_id, SendState state, std::optional<int> http_status,
                             std::optional<std::string> message_id, const std::string& reason) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "UPDATE attempts SET state=?, http_status=?, message_id=?, reason=? WHERE id=?");
    st.bind(1, std::string(state_name(state)))
        .bind(2, http_status ? std::optional<std::int64_t>(*http_status) : std::nullopt)
        .bind(3, message_id)
        .bind(4, reason)
        .bind(5, attempt_id);
    st.run();
}

bool Journal::knows_file(const std::string& path, const std::string& content_hash) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "SELECT 1 FROM files WHERE path=? AND content_hash=? LIMIT 1");
    st.bind(1, path).bind(2, content_hash);
    return st.step();
}

void Journal::set_mark(const std::string& key, std::int64_t value) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_,
                      "INSERT INTO marks(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    st.bind(1, key).bind(2, value);
    st.run();
}

std::optional<std::int64_t> Journal::mark(const std::string& key) {
    std::lock_guard lock(mutex_);
    sql::Statement st(db_, "SELECT value FROM marks WHERE key=?");
    st.bind(1, key);
    if (!st.step()) {
        return std::nullopt;
    }
    return st.int64(0);
}

int Journal::prune() {
    std::lock_guard lock(mutex_);
    const std::int64_t cutoff = clock_() - RETENTION_MS;
    sql::Transaction tx(db_);
    sql::Statement attempts(db_, "DELETE FROM attempts WHERE file_id IN (SELECT id FROM files WHERE detected_at < ?)");
    attempts.bind(1, cutoff);
    attempts.run();
    sql::Statement files(db_, "DELETE FROM files WHERE detected_at < ?");
    files.bind(1, cutoff);
    files.run();
    const int removed = sqlite3_changes(db_);
    tx.commit();
    return removed;
}

void Journal::execute(const std::string& statement) {
    std::lock_guard lock(mutex_);
    sql::exec(db_, statement);
}

}  // namespace brenvik::history
