// Reading the journal for the History window and the status line: pages of
// attempts, newest first, over a connection of its own. A read can take long
// on a big journal or wait on a lock: run it on a JournalReader, never on
// the GUI thread.
#pragma once

#include "app/history/journal.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::history {

// One attempt with the file it belongs to.
struct HistoryRow {
    std::int64_t attempt_id = 0;
    std::int64_t file_id = 0;
    std::int64_t at = 0;
    std::string path;
    std::optional<std::string> voucher;
    std::optional<std::string> party;
    std::optional<std::string> trn_no;
    std::optional<std::string> amount;
    bool document_found = false;
    std::string origin;
    std::optional<std::string> number;  // none: the outcome of the whole file
    std::string kind;
    SendState state = SendState::sending;
    std::optional<int> http_status;
    std::optional<std::string> message_id;
    std::string reason;
    std::optional<std::int64_t> resend_of;
    // A row that did not go out: when a resend of it did.
    std::optional<std::int64_t> resolved_at;
    // The latest try of a message in the outbox: when it is tried again.
    std::optional<std::int64_t> retry_at;
};

// A whole file the catch-up did not send (declined, or skipped by the
// setting): it can be sent from History.
bool is_declined_catch_up(const HistoryRow& row);

struct HistoryFilter {
    // The rows that may need a look: failed, skipped, and of unknown outcome
    // (a row still "sending" that no request answers is one of these).
    bool problems = false;
    // Matched, in any ASCII letter case, inside party, number, transaction
    // number, voucher type, amount, path and reason.
    std::string search;
};

class HistoryQuery {
public:
    // Throws JournalError when the database cannot be opened: absent, not a
    // regular file, or not a database.
    explicit HistoryQuery(const std::filesystem::path& file);
    ~HistoryQuery();
    HistoryQuery(const HistoryQuery&) = delete;
    HistoryQuery& operator=(const HistoryQuery&) = delete;

    // Up to `limit` rows older than `before_attempt` (all when none), newest first.
    std::vector<HistoryRow> page(const HistoryFilter& filter, std::optional<std::int64_t> before_attempt, int limit);
    std::optional<HistoryRow> row(std::int64_t attempt_id);

    // Messages whose send failed since `since` and that no resend has
    // delivered yet. A resend points at the first attempt of its message.
    int failed_since(std::int64_t since);

    // A read in progress ends with a JournalError as soon as `stop` says so
    // (it is asked every thousand steps of SQLite, on the reading thread).
    void set_interrupt(std::function<bool()> stop);

private:
    sqlite3* db_ = nullptr;
    std::function<bool()> interrupt_;
};

// The start of the local day that holds `now` (milliseconds since the epoch).
std::int64_t local_day_start(std::int64_t now);

}  // namespace brenvik::history
