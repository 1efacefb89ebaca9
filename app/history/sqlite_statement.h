// Small RAII helpers over SQLite's C API, shared by the journal's writer and
// its readers.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::history::sql {

// A connection to the database file `file`, opened only when the file and
// its companions (the "-wal" and "-shm" files) are regular files or absent: a
// FIFO, a device or a link to one fails at once with "not a regular file"
// instead of blocking in the open. Links to regular files are followed.
// Readers too open it read-write (and then set query_only): on Linux a
// read-write open of a FIFO put in place between the check and SQLite's own
// open returns at once, where a read-only one would wait for a writer.
// `create`: a missing database is created. Throws JournalError.
enum class Create { no, yes };
sqlite3* open_regular(const std::filesystem::path& file, Create create);

// Throws JournalError with SQLite's text for `db`.
[[noreturn]] void fail(sqlite3* db);

class Statement {
public:
    Statement(sqlite3* db, std::string_view text);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind_null(int index);

    // True while a row is there; throws on an error.
    bool step();
    // Runs to the end (a statement without rows).
    void run();
    void reset();

    std::int64_t int64(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs statements without results (several, separated by ";").
void exec(sqlite3* db, const std::string& statements);

// BEGIN IMMEDIATE .. COMMIT; rolls back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    void commit();

private:
    sqlite3* db_;
    bool done_ = false;
};

}  // namespace brenvik::history::sql
