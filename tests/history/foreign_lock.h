// Another program's hold on the journal, as a connection of its own: a write
// lock (BEGIN IMMEDIATE, which stops other writers) or an exclusive one
// (which in exclusive locking mode stops readers too). Released when it goes.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace brenvik::testing {

class ForeignLock {
public:
    enum class Kind { write, exclusive };

    ForeignLock(const std::filesystem::path& journal, Kind kind) {
        const auto u8 = journal.u8string();
        if (sqlite3_open_v2(std::string(u8.begin(), u8.end()).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            fail("open");
        }
        if (kind == Kind::exclusive) {
            run("PRAGMA locking_mode=EXCLUSIVE");
            run("BEGIN EXCLUSIVE");
            run("INSERT INTO marks(key, value) VALUES('foreign', 1) "
                "ON CONFLICT(key) DO UPDATE SET value = value + 1");
        } else {
            run("BEGIN IMMEDIATE");
        }
    }
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    void release() {
        if (db_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }

private:
    void run(const char* statement) {
        if (sqlite3_exec(db_, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(statement);
        }
    }
    [[noreturn]] void fail(const std::string& what) {
        const std::string text = what + ": " + sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error(text);
    }

    sqlite3* db_ = nullptr;
};

}  // namespace brenvik::testing
