// The journal under faults from outside: another program holding a lock on
// it, values of any size in notification files, damage found after the
// start; and the thread that reads it for the window.
#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "app/history/journal.h"
#include "app/history/journal_reader.h"
#include "tests/history/foreign_lock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;
using testing::ForeignLock;

// One fixed moment for every file entry and for GateClock, so no result depends on when the case
// runs. Entries from file_named tie on it, so time cannot tell them apart.
constexpr std::int64_t T0 = 1'700'000'000'000;

// The hash is derived from the path, so two names never share one: "a.xml" gets "h-a.xml".
FileEntry file_named(const std::string& path) {
    FileEntry f;
    f.detected_at = T0;
    f.path = path;
    f.size = 10;
    f.content_hash = "h-" + path;
    return f;
}

// The id must come from add_file on the same journal, so the cases nest the two calls. Fields not
// set here keep the defaults of AttemptEntry.
AttemptEntry attempt_of(std::int64_t file_id) {
    AttemptEntry a;
    a.file_id = file_id;
    a.number = "9876543210";
    a.kind = "text";
    a.state = SendState::failed;
    return a;
}

// Polls `done` while the service's thread works; false after ten seconds.
template <typename Done>
bool eventually(Done done) {
    // 2000 sleeps of 5 ms make the ten seconds; time spent inside `done` comes on top.
    for (int i = 0; i < 2000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return done();
}

// gtest builds a new fixture for each case, so each has its own folder. Services, locks and
// readers are locals of the case body and so are gone before `dir` is.
class JournalFaultTest : public ::testing::Test {
protected:
    fs::path db() const { return dir / "history.sqlite3"; }
    // The opened journal is dropped at once: the file stays, with its tables, and no connection
    // from here is left to disturb the case. ForeignLock needs this first, as it opens without
    // creating.
    void make_journal() { Journal::open(db()); }
    testing::TempDir dir;
};

// A clock whose first reading waits until the test lets it go: whatever
// reads it first (the journal's opening) is held there.
class GateClock {
public:
    // The returned clock captures `this`, so the gate must outlive whatever holds the clock;
    // declare it before the service.
    Clock clock() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++readings_;
            // Both sides wait on the one condition variable, so notify_all is needed: notify_one
            // could wake a held clock instead of wait_reading. The count is raised before the
            // wait, and the wait gives up the mutex, which lets wait_reading and open in.
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            return T0;
        };
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Stays true, so readings after the first pass without waiting.
        open_ = true;
        changed_.notify_all();
    }
    bool wait_reading() {
        std::unique_lock lock(mutex_);
        // The predicate makes a reading that came before this call count too. False if none came
        // in ten seconds.
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return readings_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int readings_ = 0;
};

TEST_F(JournalFaultTest, the_start_returns_while_the_journal_is_still_being_opened) {
    make_journal();
    GateClock gate;
    HistoryOptions options;
    options.clock = gate.clock();
    // The opening is held inside; start must not be.
    auto service = HistoryService::start(db(), options);
    // Proves the thread has reached the clock; only then do the next two checks see the state
    // during the opening, not before it.
    ASSERT_TRUE(gate.wait_reading()) << "the service's thread is opening";
    EXPECT_FALSE(service->recording());
    EXPECT_EQ(service->not_recording_reason(), std::nullopt) << "still opening is no reason to show";
    // Must come before wait_idle, which could not see the opening end while the gate is shut.
    gate.open();
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(service->recording());
}

TEST_F(JournalFaultTest, a_journal_locked_at_start_is_not_used_and_says_why) {
    make_journal();
    // Taken after the file exists and before the start, and held to the end of the case, so the
    // service never gets a chance to write.
    ForeignLock lock(db(), ForeignLock::Kind::write);
    // Installed before the start, because the line is logged while the service opens the journal.
    testing::LogCapture log;
    auto service = HistoryService::start(db());
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    // One write with a short wait found the lock.
    EXPECT_FALSE(service->recording());
    EXPECT_EQ(service->not_recording_reason(), "database is locked");
    // A caller gets a usable record even when nothing is recorded, so the road needs no branch for
    // it.
    auto record = service->begin("/x.xml", {});
    ASSERT_NE(record, nullptr);
    record->sending("9876543210", "text");
    record->finished({201, "{}"});
    EXPECT_TRUE(service->record_incomplete()) << "a send the journal could not take is noted";
    // Still one line after the refused begin, sending and finished: the failure is told once, not
    // for each write.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "The history database " + db().string() +
                                  " cannot be used: database is locked. Messages are still sent; they are not "
                                  "recorded.");
}

// A lock another program takes while Brenvik records: the road goes on, its
// writes wait in the writer's queue and are all made once the lock is gone;
// the note beside the journal says the record is incomplete only meanwhile.
TEST_F(JournalFaultTest, a_lock_taken_while_recording_holds_no_run_and_every_write_is_made_once_it_is_gone) {
    make_journal();
    HistoryOptions options;
    options.heartbeat = std::chrono::hours(1);  // only the road writes
    // Short, so that the recovery shows well within the ten seconds of `eventually`.
    options.write_retry = std::chrono::milliseconds(20);
    testing::LogCapture log;
    auto service = HistoryService::start(db(), options);
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    ASSERT_TRUE(service->recording());
    fs::path note = db();
    // `+=` appends to the file name without a separator: history.sqlite3.incomplete, beside the
    // journal.
    note += ".incomplete";

    // On the heap so that the case can end the lock midway: reset() runs the destructor, which
    // rolls back and closes.
    auto lock = std::make_unique<ForeignLock>(db(), ForeignLock::Kind::write);
    constexpr int RUNS = 40;
    for (int i = 0; i < RUNS; ++i) {
        auto record = service->begin("/f" + std::to_string(i) + ".xml", {});
        ASSERT_NE(record, nullptr);
        record->sending("9876543210", "text");
        record->finished({201, "{}"});
    }
    // Polled, because the calls above only queue their writes; recording() turns false when the
    // service's thread meets the lock.
    ASSERT_TRUE(eventually([&] { return !service->recording(); }));
    EXPECT_EQ(service->not_recording_reason(), "database is locked");
    EXPECT_TRUE(service->record_incomplete()) << "sends went out before their rows were in";
    EXPECT_TRUE(fs::is_regular_file(note)) << "a crash now must leave the next start warned";
    // A write lock leaves readers alone, so this query works and shows that no row has been
    // committed.
    EXPECT_EQ(HistoryQuery(db()).page({}, std::nullopt, 100).size(), 0u);

    lock.reset();
    ASSERT_TRUE(eventually([&] { return service->recording(); }));
    // Recording again does not by itself mean the queue is empty; the rows are counted only after
    // the service is idle.
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("The history journal records again."));
    // The page limit of 100 is above the 40 runs, so it cannot hide a surplus or duplicate row.
    const auto rows = HistoryQuery(db()).page({}, std::nullopt, 100);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(RUNS)) << "no write was lost";
    for (const auto& row : rows) {
        // `sent` shows that the last write of each run, the 201 answer, arrived as well and not
        // just its first.
        EXPECT_EQ(row.state, SendState::sent) << row.path;
    }
    EXPECT_FALSE(service->record_incomplete());
    EXPECT_FALSE(fs::exists(note)) << "the record is whole again";
}

// The queue is bounded: past its limit a write is counted as missed and noted
// as any write the journal could not take, and the record stays incomplete.
TEST_F(JournalFaultTest, writes_past_the_full_queue_are_counted_missed_and_the_note_stays) {
    make_journal();
    HistoryOptions options;
    options.heartbeat = std::chrono::hours(1);
    options.write_retry = std::chrono::milliseconds(20);
    // Ten runs against room for 4 writes overflow the queue while the lock is held.
    options.write_queue_limit = 4;
    auto service = HistoryService::start(db(), options);
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    fs::path note = db();
    note += ".incomplete";
    {
        ForeignLock lock(db(), ForeignLock::Kind::write);
        for (int i = 0; i < 10; ++i) {
            auto record = service->begin("/q" + std::to_string(i) + ".xml", {});
            ASSERT_NE(record, nullptr);
            record->skipped("Missing MOBILE.");
        }
        EXPECT_TRUE(service->record_incomplete());
    }
    ASSERT_TRUE(eventually([&] { return service->recording(); }));
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    const auto rows = HistoryQuery(db()).page({}, std::nullopt, 100);
    // Bounds and not an exact number, since the service's thread works on the queue while the loop
    // fills it.
    EXPECT_GE(rows.size(), 4u);
    EXPECT_LT(rows.size(), 10u) << "what did not fit was not kept";
    EXPECT_TRUE(service->record_incomplete());
    EXPECT_TRUE(fs::is_regular_file(note));
    // Stopped first, so that the journal is opened below with the service's own writes finished.
    service->stop();
    EXPECT_TRUE(Journal::open(db()).journal->mark(MARK_INCOMPLETE)) << "noted in the journal once it was back";
}

// While the writes go through, the row that says a send is going out is in
// the journal before the request leaves: a crash during the send leaves the
// file known, never sent again.
TEST_F(JournalFaultTest, the_row_of_a_send_is_in_the_journal_before_the_send_goes_out) {
    make_journal();
    auto service = HistoryService::start(db());
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    // Repeated, because a row written too late could still win the race in a single round.
    for (int i = 0; i < 20; ++i) {
        const std::string path = "/s" + std::to_string(i) + ".xml";
        auto record = service->begin(path, {});
        ASSERT_NE(record, nullptr);
        record->sending("9876543210", "text");
        // As another process would find it after a kill at this point.
        const auto rows = HistoryQuery(db()).page({}, std::nullopt, 1);
        ASSERT_EQ(rows.size(), 1u) << i;
        EXPECT_EQ(rows[0].path, path);
        EXPECT_EQ(rows[0].state, SendState::sending);
        ASSERT_TRUE(service->in_flight_attempt());
        EXPECT_EQ(*service->in_flight_attempt(), rows[0].attempt_id);
        // Ends the send, so the next round's in-flight attempt can only be its own.
        record->finished({201, "{}"});
    }
    EXPECT_FALSE(service->record_incomplete());
}

TEST_F(JournalFaultTest, every_stored_text_is_cut_with_a_mark) {
    const std::string huge(6 * 1024 * 1024, 'P');
    // The mark gives the length before the cut, here 6291456. The text is plain ASCII, so bytes
    // and characters agree.
    const std::string mark = "\u2026 (cut, " + std::to_string(huge.size()) + " characters)";
    auto journal = Journal::open(db()).journal;
    FileEntry f = file_named(huge);
    f.voucher = huge;
    f.party = huge;
    f.trn_no = huge;
    f.amount = huge;
    AttemptEntry a = attempt_of(journal->add_file(f));
    a.number = huge;
    a.reason = huge;
    a.message_id = huge;
    journal->add_attempt(a);

    const auto rows = HistoryQuery(db()).page({}, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    struct Field {
        const char* name;
        std::string value;
        std::size_t limit;
    };
    // value_or("") turns a missing value into a failed comparison under the field's name, instead
    // of a throw that ends the case.
    const Field fields[] = {
        {"path", row.path, PATH_CHARS},
        {"voucher", row.voucher.value_or(""), VALUE_CHARS},
        {"party", row.party.value_or(""), PARTY_CHARS},
        {"transaction number", row.trn_no.value_or(""), VALUE_CHARS},
        {"amount", row.amount.value_or(""), VALUE_CHARS},
        {"number", row.number.value_or(""), VALUE_CHARS},
        {"reason", row.reason, REASON_CHARS},
        {"message id", row.message_id.value_or(""), MESSAGE_ID_CHARS},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        // The limit counts only the kept text; the mark comes on top, so a stored value is longer
        // than its limit.
        EXPECT_EQ(field.value, std::string(field.limit, 'P') + mark);
    }
    EXPECT_TRUE(journal->knows_file(huge, f.content_hash)) << "a cut path is still known by its whole name";

    // Short and invalid texts: kept, the invalid bytes replaced.
    FileEntry g = file_named("g.xml");
    // 0xFF occurs nowhere in valid UTF-8; this one byte must become one U+FFFD, with the text
    // around it unchanged.
    g.party = "Ravi \xff Sons";
    journal->add_attempt(attempt_of(journal->add_file(g)));
    EXPECT_EQ(HistoryQuery(db()).page({}, std::nullopt, 1)[0].party, "Ravi \uFFFD Sons");
}

TEST_F(JournalFaultTest, an_older_row_of_any_size_is_read_back_bounded) {
    auto journal = Journal::open(db()).journal;
    const auto id = journal->add_file(file_named("old.xml"));
    journal->add_attempt(attempt_of(id));
    // As an earlier version stored it: whole.
    journal->execute("UPDATE files SET party = replace(hex(zeroblob(3000000)), '00', 'ab')");
    const auto rows = HistoryQuery(db()).page({}, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 1u);
    // The 64 bytes leave room for a cut mark; one worded as in the case above takes 29 bytes for a
    // length of 6000000.
    EXPECT_LE(rows[0].party->size(), PARTY_CHARS + 64);
}

TEST_F(JournalFaultTest, damage_the_quick_check_finds_after_the_start_is_kept_aside_and_a_new_journal_records) {
    {
        auto journal = Journal::open(db()).journal;
        // One transaction for all the rows, instead of a commit for every insert.
        journal->execute("BEGIN");
        for (int i = 0; i < 3000; ++i) {
            journal->add_attempt(attempt_of(journal->add_file(file_named("f" + std::to_string(i) + ".xml"))));
        }
        journal->execute("COMMIT");
    }
    // Pages in the middle overwritten: the schema still reads, a table does not.
    {
        // `in` together with `out` opens the existing file without truncating it; `out` alone
        // would empty it.
        std::fstream out(db(), std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites bytes 40960 to 57343. The start of the file, with SQLite's header, stays
        // whole, so the journal still opens.
        out.seekp(4096 * 10);
        const std::string junk(4096 * 4, 'Z');
        out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Makes sure the junk hit something the check notices; otherwise the rest would pass or fail
    // for the wrong reason.
    ASSERT_TRUE(find_damage(db()));
    testing::LogCapture log;
    auto service = HistoryService::start(db());
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    ASSERT_TRUE(service->recording());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains_prefix("The history database " + db().string() + " was damaged (integrity check: "))
        << log.lines()[0];
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // rfind with position 0 matches only at the start of the name, so this is a prefix test.
        kept += entry.path().filename().string().rfind("history.sqlite3.damaged-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(kept, 1u);
    auto record = service->begin("/new.xml", {});
    ASSERT_NE(record, nullptr);
    record->skipped("Missing MOBILE.");
    service->stop();
    EXPECT_EQ(find_damage(db()), std::nullopt);
    // One row, not a full page of 10: the new journal starts empty and takes nothing over from the
    // 3000 old rows.
    EXPECT_EQ(HistoryQuery(db()).page({}, std::nullopt, 10).size(), 1u);
}

TEST_F(JournalFaultTest, the_reader_delivers_in_order_drops_what_was_cancelled_and_says_why_it_cannot_read) {
    {
        auto journal = Journal::open(db()).journal;
        journal->add_attempt(attempt_of(journal->add_file(file_named("a.xml"))));
    }
    std::mutex mutex;
    std::vector<std::string> got;
    // Runs on the reader's thread, hence the mutex around `got`.
    auto keep = [&](std::string what) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(what));
    };
    {
        JournalReader reader(db());
        // The first read holds the thread until the later ones are queued.
        std::promise<void> queued;
        // Shared, because the job that captures it must be copyable and a plain future is not.
        auto held = queued.get_future().share();
        reader.post<int>(
            [held](HistoryQuery& q) {
                held.wait();
                return q.failed_since(0);
            },
            [&](int n) { keep("first " + std::to_string(n)); }, nullptr);
        reader.post<int>([](HistoryQuery& q) { return q.failed_since(0); },
                         [&](int n) { keep("dropped " + std::to_string(n)); }, nullptr);
        const auto last = reader.post<std::size_t>([](HistoryQuery& q) { return q.page({}, std::nullopt, 10).size(); },
                                                   [&](std::size_t n) { keep("last " + std::to_string(n)); }, nullptr);
        // Drops what was posted before `last`, but not `last` itself.
        reader.cancel_before(last);
        // Only after the cancel, so the first read is certain to be still running when it is
        // cancelled.
        queued.set_value();
        ASSERT_TRUE(reader.wait_idle(std::chrono::seconds(10)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"last 1"})) << "the running read was cancelled too";

    got.clear();
    // The missing file shows only when a read is tried: the constructor does not throw, and the
    // error callback gets the reason.
    JournalReader missing(dir / "none.sqlite3");
    missing.post<int>([](HistoryQuery& q) { return q.failed_since(0); }, [&](int) { keep("read"); },
                      [&](const std::string& error) { keep("failed: " + error); });
    ASSERT_TRUE(missing.wait_idle(std::chrono::seconds(10)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("failed: ", 0), 0u) << got[0];
    EXPECT_FALSE(fs::exists(dir / "none.sqlite3")) << "a reader creates nothing";
}

TEST_F(JournalFaultTest, a_read_asked_to_stop_ends_inside_its_statement) {
    {
        auto journal = Journal::open(db()).journal;
        journal->execute("BEGIN");
        for (int i = 0; i < 2000; ++i) {
            journal->add_attempt(attempt_of(journal->add_file(file_named("f" + std::to_string(i) + ".xml"))));
        }
        journal->execute("COMMIT");
    }
    HistoryQuery query(db());
    int asked = 0;
    // False for the first two checks, true from the third on.
    query.set_interrupt([&] { return ++asked > 2; });
    // A term found nowhere reads every row: far more steps than two checks.
    EXPECT_THROW(query.page({false, "found nowhere"}, std::nullopt, 200), JournalError);
    // Exactly 3: the read ended at the first true and did not ask again.
    EXPECT_EQ(asked, 3);
    // Without this the next query would end at its first check, as `asked` is already past 2.
    query.set_interrupt(nullptr);
    // The names run from f0.xml to f1999.xml, so the term fits only the last.
    EXPECT_EQ(query.page({false, "f1999"}, std::nullopt, 200).size(), 1u) << "the connection reads on";
}

TEST_F(JournalFaultTest, nothing_is_delivered_once_the_reader_is_gone) {
    make_journal();
    std::atomic<int> delivered{0};
    std::promise<void> release;
    auto held = release.get_future().share();
    std::promise<void> started;
    // Destroyed with the read's job, after its result was delivered or dropped.
    // (Shared: the reader's thread may still be inside set_value when the case ends.)
    auto over = std::make_shared<std::promise<void>>();
    auto ended = over->get_future();
    // Its destructor runs when the last shared copy goes, which turns the end of the job into
    // something the case can wait for.
    struct Sentinel {
        explicit Sentinel(std::shared_ptr<std::promise<void>> p) : over(std::move(p)) {}
        ~Sentinel() { over->set_value(); }
        std::shared_ptr<std::promise<void>> over;
    };
    auto sentinel = std::make_shared<Sentinel>(over);
    {
        JournalReader reader(db());
        // The read outlives `reader`, so the query it is given must not die with the reader. Both
        // callbacks count, so a late error would show as well as a late result.
        reader.post<int>(
            [held, &started, sentinel](HistoryQuery& q) {
                started.set_value();
                held.wait();
                return q.failed_since(0);
            },
            [&](int) { ++delivered; }, [&](const std::string&) { ++delivered; });
        // Leaves the job as the only owner; with this copy alive, `ended` would not become ready.
        sentinel.reset();
        // The reader goes only once the read is running. Its destructor must not wait for that
        // read, which is held until `release` below.
        started.get_future().wait();
    }
    // The read finishes after its reader went; its result has nowhere to go.
    release.set_value();
    // Once the job is gone no callback can still follow, so the count below is final.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(delivered.load(), 0);
}

}  // namespace
}  // namespace brenvik::history
