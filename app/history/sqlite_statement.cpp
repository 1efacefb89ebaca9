/*
 * Opens SQLite databases and wraps prepared statements and transactions, reporting failures to
 * open, prepare, bind or step as JournalError. A statement is prepared on construction, bound,
 * stepped row by row, read by column and finalized on destruction. Statements and transactions
 * only borrow the connection, which must outlive them. Bind indexes start at 1, column indexes at
 * 0.
 */
#include "app/history/sqlite_statement.h"

#include "app/history/journal.h"
#include "platform/regular_file.h"

#include <system_error>

namespace brenvik::history::sql {
namespace {

namespace fs = std::filesystem;

std::string u8(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Throws unless `file` is a regular file, or absent and `absent_ok`.
void require_regular(const fs::path& file, bool absent_ok) {
    try {
        platform::RegularFile::open(file);
    } catch (const std::system_error& e) {
        if (absent_ok && e.code() == std::errc::no_such_file_or_directory) {
            return;
        }
        // The file's name only: the caller's log line names the folder, and
        // the status panel shows this text.
        throw JournalError(u8(file.filename()) + ": " + e.code().message());
    }
}

}  // namespace

sqlite3* open_regular(const fs::path& file, Create create) {
    require_regular(file, create == Create::yes);
    // SQLite opens these two by itself beside the database, so they are checked first; either may
    // be absent even when the database must exist.
    for (const char* companion : {"-wal", "-shm"}) {
        fs::path other = file;
        other += companion;
        require_regular(other, true);
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create == Create::yes ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(u8(file).c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle; its message is copied before the close
        // frees it.
        const std::string error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw JournalError(error);
    }
    // Later result codes then carry the detail, such as SQLITE_BUSY_SNAPSHOT instead of plain
    // SQLITE_BUSY.
    sqlite3_extended_result_codes(db, 1);
    return db;
}

void fail(sqlite3* db) {
    // SQLite's own text says enough ("database is locked", "disk I/O
    // error"); the status panel shows it as the reason.
    throw JournalError(db ? sqlite3_errmsg(db) : "out of memory", db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM);
}

Statement::Statement(sqlite3* db, std::string_view text) : db_(db) {
    // The length is passed, so the text needs no terminating zero. On failure SQLite leaves stmt_
    // null, so nothing leaks although the destructor does not run.
    if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt_, nullptr) != SQLITE_OK) {
        fail(db);
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        fail(db_);
    }
    return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before step().
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(db_);
    }
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
        fail(db_);
    }
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(db_);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // A reset alone keeps the bound values; with them cleared, a parameter not bound again is
    // NULL, not the previous round's value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
    // Asked before the value is read, since SQLite leaves the type undefined after a conversion.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return int64(column);
}

std::string Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // NULL becomes an empty string; optional_text tells the two apart. The byte count keeps zeros
    // embedded in the text.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return text(column);
}

void exec(sqlite3* db, const std::string& statements) {
    char* message = nullptr;
    if (const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw JournalError(text, rc);
    }
}

Transaction::Transaction(sqlite3* db) : db_(db) {
    // Takes the write lock now, so a competing writer shows here and not midway through the
    // changes.
    exec(db_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    exec(db_, "COMMIT");
    // Set only after COMMIT succeeded: if it throws, the destructor still rolls back.
    done_ = true;
}

}  // namespace brenvik::history::sql
