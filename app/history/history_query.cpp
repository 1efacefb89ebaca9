/*
 * Builds and runs the SELECTs behind the History window and turns their result rows into
 * HistoryRow values. page and row share one column list, which read_row takes apart by position,
 * so the two must change together. The connection refuses writes, and an optional callback can
 * break off a running statement. The message-level queries rest on one rule: `coalesce(resend_of,
 * id)` names a message by its first attempt, whichever of its attempts is at hand.
 */
#include "app/history/history_query.h"

#include "app/history/sqlite_statement.h"

#include <QDateTime>

#include <sqlite3.h>

namespace brenvik::history {
namespace {

// A text column no longer than the journal stores it today (with room for
// the cut's mark), whatever an older version let in.
std::string bounded(const char* column, std::size_t limit) {
    // SQLite's substr counts characters in text, not bytes. `column` is pasted into the SQL as it
    // is, so pass only fixed column names.
    return std::string("substr(") + column + ", 1, " + std::to_string(limit + 64) + ")";
}

const std::string& columns() {
    // The order is read_row's indexes 0 to 18. If attempt 5 failed and its resends 8 and 9 failed
    // and went out, rows 5 and 8 both carry the time of 9. The outbox time appears only on the
    // message's latest attempt.
    static const std::string text =
        "SELECT a.id, a.file_id, a.at, " + bounded("f.path", PATH_CHARS) + ", " + bounded("f.voucher", VALUE_CHARS) +
        ", " + bounded("f.party", PARTY_CHARS) + ", " + bounded("f.trn_no", VALUE_CHARS) + ", " +
        bounded("f.amount", VALUE_CHARS) + ", f.document_found, f.origin, " + bounded("a.number", VALUE_CHARS) +
        ", a.kind, a.state, a.http_status, " + bounded("a.message_id", MESSAGE_ID_CHARS) + ", " +
        bounded("a.reason", REASON_CHARS) +
        ", a.resend_of, CASE WHEN a.state = 'sent' THEN NULL ELSE "
        "(SELECT min(b.at) FROM attempts b WHERE b.resend_of = coalesce(a.resend_of, a.id) AND b.id > a.id "
        "AND b.state = 'sent') END, "
        "(SELECT o.next_at FROM outbox o WHERE o.key = coalesce(a.resend_of, a.id) AND a.state <> 'sent' AND a.id = "
        "(SELECT max(c.id) FROM attempts c WHERE c.id = o.key OR c.resend_of = o.key)) "
        "FROM attempts a JOIN files f ON f.id = a.file_id ";
    return text;
}

// A nonzero return makes SQLite abort the statement that is running.
int interrupt_trampoline(void* query) {
    return static_cast<const std::function<bool()>*>(query)->operator()() ? 1 : 0;
}

HistoryRow read_row(const sql::Statement& st) {
    HistoryRow r;
    r.attempt_id = st.int64(0);
    r.file_id = st.int64(1);
    r.at = st.int64(2);
    r.path = st.text(3);
    r.voucher = st.optional_text(4);
    r.party = st.optional_text(5);
    r.trn_no = st.optional_text(6);
    r.amount = st.optional_text(7);
    r.document_found = st.int64(8) != 0;
    r.origin = st.text(9);
    r.number = st.optional_text(10);
    r.kind = st.text(11);
    // A state name that is not recognised reads as `sending` instead of failing the whole page.
    r.state = state_from_name(st.text(12)).value_or(SendState::sending);
    if (const auto status = st.optional_int64(13)) {
        r.http_status = static_cast<int>(*status);
    }
    r.message_id = st.optional_text(14);
    r.reason = st.text(15);
    r.resend_of = st.optional_int64(16);
    r.resolved_at = st.optional_int64(17);
    r.retry_at = st.optional_int64(18);
    return r;
}

// "%text%" with LIKE's own characters taken literally (escape "\").
std::string like_pattern(const std::string& text) {
    // A search for "50%_a" becomes "%50\%\_a%", so the typed signs match only themselves.
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "%";
}

}  // namespace

HistoryQuery::HistoryQuery(const std::filesystem::path& file) : db_(sql::open_regular(file, sql::Create::no)) {
    sqlite3_busy_timeout(db_, 2000);
    try {
        sql::exec(db_, "PRAGMA query_only=1");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here.
        sqlite3_close(db_);
        throw;
    }
}

void HistoryQuery::set_interrupt(std::function<bool()> stop) {
    interrupt_ = std::move(stop);
    if (interrupt_) {
        // SQLite keeps the address of `interrupt_`, so this object must stay where it is while the
        // handler is set; copying is deleted.
        sqlite3_progress_handler(db_, 1000, interrupt_trampoline, &interrupt_);
    } else {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
}

HistoryQuery::~HistoryQuery() {
    sqlite3_close(db_);
}

std::vector<HistoryRow> HistoryQuery::page(const HistoryFilter& filter, std::optional<std::int64_t> before_attempt,
                                           int limit) {
    // Pages continue from an id, not an offset: pass the last row's id to get the next page, and
    // attempts added meanwhile shift nothing.
    std::string text = columns() + "WHERE a.id < ?1 ";
    if (filter.problems) {
        text += "AND a.state IN ('failed', 'skipped', 'sending', 'unknown') ";
    }
    if (!filter.search.empty()) {
        text +=
            "AND (f.party LIKE ?2 ESCAPE '\\' OR a.number LIKE ?2 ESCAPE '\\' OR f.trn_no LIKE ?2 ESCAPE '\\' "
            "OR f.voucher LIKE ?2 ESCAPE '\\' OR f.amount LIKE ?2 ESCAPE '\\' OR f.path LIKE ?2 ESCAPE '\\' "
            "OR a.reason LIKE ?2 ESCAPE '\\') ";
    }
    text += "ORDER BY a.id DESC LIMIT ?3";
    sql::Statement st(db_, text);
    st.bind(1, before_attempt.value_or(INT64_MAX));
    if (!filter.search.empty()) {
        st.bind(2, like_pattern(filter.search));
    }
    // SQLite takes a negative LIMIT as no limit at all.
    st.bind(3, std::int64_t{limit});
    std::vector<HistoryRow> rows;
    while (st.step()) {
        rows.push_back(read_row(st));
    }
    return rows;
}

std::optional<HistoryRow> HistoryQuery::row(std::int64_t attempt_id) {
    sql::Statement st(db_, columns() + "WHERE a.id = ?");
    st.bind(1, attempt_id);
    if (!st.step()) {
        return std::nullopt;
    }
    return read_row(st);
}

int HistoryQuery::failed_since(std::int64_t since) {
    // Counts messages, not attempts: 5 and its failed resends 7 and 8 make one. `since` bounds the
    // failures only; a delivery counts whenever it happened.
    sql::Statement st(db_,
                      "SELECT count(DISTINCT coalesce(a.resend_of, a.id)) FROM attempts a "
                      "WHERE a.at >= ? AND a.state IN ('failed', 'unknown') AND NOT EXISTS "
                      "(SELECT 1 FROM attempts b WHERE b.resend_of = coalesce(a.resend_of, a.id) "
                      "AND b.state = 'sent')");
    st.bind(1, since);
    // An aggregate without GROUP BY yields one row even when nothing matches, so the result is 0
    // then.
    st.step();
    return static_cast<int>(st.int64(0));
}

bool is_declined_catch_up(const HistoryRow& row) {
    // Matches the start of both reasons that history_service.cpp writes, declined and skipped by
    // setting. Rewording them there without this prefix would make such rows unrecognised here.
    return row.origin == "catch_up" && row.state == SendState::skipped && !row.number &&
           row.reason.rfind("Arrived while Brenvik was not ", 0) == 0;
}

std::int64_t local_day_start(std::int64_t now) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(now).toLocalTime();
    // startOfDay rather than a fixed 00:00, since a clock change can skip midnight in some time
    // zones.
    return local.date().startOfDay().toMSecsSinceEpoch();
}

}  // namespace brenvik::history
