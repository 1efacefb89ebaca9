// The journal itself: keeping rows for 180 days, a damaged database kept
// aside, and the count behind the status line.
#include "app/history/journal.h"
#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Checks the journal and the service on real database files in a temporary folder, with the time
// taken from a counter that moves only when a test stores a new value. Where rows are listed or
// counted, they go in through a Journal and come back through a separate HistoryQuery on the same
// path, so the checks see what reached the database. Tests that start the service call wait_idle
// before looking, because it works on a thread of its own.
constexpr std::int64_t DAY = 24 * 60 * 60 * 1000;
// The tests' starting moment, in milliseconds like DAY. File times and clock settings are offsets
// from it, so an age is the difference of two offsets.
constexpr std::int64_t T0 = 1'700'000'000'000;

// clock() copies the shared pointer into the function it returns, so a journal or service that was
// given the clock sees every later store to now. The value is atomic because the service reads it
// on its own thread while the test moves it.
struct MovableClock {
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(T0);
    Clock clock() const {
        return [n = now] { return n->load(); };
    }
};

// Nothing is read from disk. The hash comes from the path alone, so a test can ask for the same
// file again: "old.xml" goes with "h-old.xml".
FileEntry file_at(std::int64_t when, const std::string& path) {
    FileEntry f;
    f.detected_at = when;
    f.path = path;
    f.size = 10;
    f.content_hash = "h-" + path;
    return f;
}

// resend_of names the earlier attempt this one repeats. Left out, the attempt counts as a message
// of its own.
AttemptEntry attempt(std::int64_t file_id, SendState state, std::optional<std::int64_t> resend_of = std::nullopt) {
    AttemptEntry a;
    a.file_id = file_id;
    a.number = "9876543210";
    a.kind = "text";
    a.state = state;
    a.resend_of = resend_of;
    return a;
}

// GoogleTest builds a new fixture for each test, so db() names nothing until the test creates it.
// Journals and services local to a test body are gone before dir is.
class JournalTest : public ::testing::Test {
protected:
    fs::path db() const { return dir / "history.sqlite3"; }
    testing::TempDir dir;
    MovableClock time;
};

TEST_F(JournalTest, pruning_removes_files_and_attempts_older_than_180_days_and_keeps_the_rest) {
    auto journal = Journal::open(db(), time.clock()).journal;
    const auto old_file = journal->add_file(file_at(T0, "old.xml"));
    journal->add_attempt(attempt(old_file, SendState::sent));
    const auto young_file = journal->add_file(file_at(T0 + 100 * DAY, "young.xml"));
    journal->add_attempt(attempt(young_file, SendState::failed));

    time.now->store(T0 + 180 * DAY - 1);
    EXPECT_EQ(journal->prune(), 0) << "exactly 180 days old is still kept";
    // Now old.xml is 181 days old and young.xml 81, so one goes. The old file and its attempt
    // count as one in the result.
    time.now->store(T0 + 181 * DAY);
    EXPECT_EQ(journal->prune(), 1);

    HistoryQuery query(db());
    const auto rows = query.page({}, std::nullopt, 100);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, "young.xml");
    // Pruning takes the file's identity too, not just its row in the list.
    EXPECT_FALSE(journal->knows_file("old.xml", "h-old.xml"));
}

TEST_F(JournalTest, the_service_prunes_at_start_and_again_once_the_day_has_passed) {
    {
        auto journal = Journal::open(db(), time.clock()).journal;
        journal->add_attempt(attempt(journal->add_file(file_at(T0, "a.xml")), SendState::sent));
        // Two days apart, so that each prune has one file to take: at T0 + 181 days a.xml is 181
        // days old and b.xml 179, and at T0 + 183 days b.xml is 181.
        journal->add_attempt(attempt(journal->add_file(file_at(T0 + 2 * DAY, "b.xml")), SendState::sent));
    }
    time.now->store(T0 + 181 * DAY);
    HistoryOptions options;
    options.clock = time.clock();
    options.heartbeat = std::chrono::milliseconds(5);
    auto service = HistoryService::start(db(), options);
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(HistoryQuery(db()).page({}, std::nullopt, 10).size(), 1u) << "pruned at start";

    time.now->store(T0 + 183 * DAY);
    // The service's own tick notices the new day; wait for it without a fixed sleep.
    bool pruned = false;
    // At most 2000 looks 5 ms apart, so a service that never prunes fails the test after some ten
    // seconds instead of hanging it.
    for (int i = 0; i < 2000 && !pruned; ++i) {
        pruned = HistoryQuery(db()).page({}, std::nullopt, 10).empty();
        if (!pruned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(pruned);
}

TEST_F(JournalTest, a_damaged_database_is_kept_aside_with_one_warning_and_a_new_one_records) {
    struct Case {
        const char* name;
        std::string content;
    };
    // A real database whose first page was overwritten, and plain text.
    std::string real_then_broken;
    {
        // Closed again before the file is read below: until the last connection closes, rows may
        // still be in the write-ahead log and not in the main file.
        auto journal = Journal::open(db(), time.clock()).journal;
        journal->add_file(file_at(T0, "x.xml"));
    }
    real_then_broken = read_file(db());
    // Overwrites exactly the 100 bytes of SQLite's file header and keeps the length, so the pages
    // behind it still hold x.xml.
    real_then_broken.replace(0, 100, std::string(100, 'Z'));
    fs::remove(db());
    const Case cases[] = {{"not a database", "this is not SQLite"}, {"broken header", real_then_broken}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const fs::path file = folder / "history.sqlite3";
        write_file(file, c.content);
        testing::LogCapture log;

        auto service = HistoryService::start(file);
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        ASSERT_TRUE(service->recording());
        // Stopped before the log is counted, so that the service adds no line meanwhile.
        service->stop();

        const auto& lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind from position 0 tests for a prefix; what follows ".damaged-" is left open.
        EXPECT_EQ(lines[0].rfind("The history database " + file.string() + " was damaged: it was kept as " +
                                     file.string() + ".damaged-",
                                 0),
                  0u)
            << lines[0];
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (entry.path().filename().string().rfind("history.sqlite3.damaged-", 0) == 0) {
                kept.push_back(entry.path());
            }
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), c.content) << "the damaged file is kept as it was";

        // This open finds the replacement in order, so damaged_copy is empty: a database is put
        // aside once, not at each start.
        auto fresh = Journal::open(file, time.clock());
        EXPECT_FALSE(fresh.damaged_copy);
        fresh.journal->add_file(file_at(T0, "y.xml"));
        EXPECT_TRUE(fresh.journal->knows_file("y.xml", "h-y.xml"));
    }
}

TEST_F(JournalTest, a_journal_that_cannot_be_opened_is_logged_once_and_records_nothing) {
    fs::create_directories(db());  // a folder where the file should be
    testing::LogCapture log;
    auto service = HistoryService::start(db());
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_FALSE(service->recording());
    // The run still gets a record, which notes what it could not write, so
    // that the next start knows the record is incomplete.
    auto record = service->begin("/x.xml", {});
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(service->record_incomplete());
    record->sending("9876543210", "text");
    EXPECT_TRUE(service->record_incomplete());
    // Appended to the name, not joined as a path: the note is history.sqlite3.incomplete, beside
    // the folder and not inside it.
    fs::path note = db();
    note += ".incomplete";
    EXPECT_TRUE(fs::is_regular_file(note));
    // Still one line after the lost write above: the failed opening is logged, the write missed
    // because of it is not.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains_prefix("The history database " + db().string() + " cannot be used: "));
}

TEST_F(JournalTest, failed_today_counts_messages_not_yet_delivered_by_a_resend) {
    time.now->store(T0 + 10 * DAY);
    auto journal = Journal::open(db(), time.clock()).journal;
    const std::int64_t today = time.now->load();
    const auto f = journal->add_file(file_at(today, "a.xml"));
    const auto failed = journal->add_attempt(attempt(f, SendState::failed));
    journal->add_attempt(attempt(f, SendState::failed));          // a second message, still failed
    journal->add_attempt(attempt(f, SendState::failed, failed));  // a resend that failed again
    journal->add_attempt(attempt(f, SendState::sending));         // unknown outcome is not a failure
    journal->add_attempt(attempt(f, SendState::sent));
    HistoryQuery query(db());
    // Five attempts, two failed messages: the failed resend belongs to the first message, and the
    // sending and sent ones are no failures.
    EXPECT_EQ(query.failed_since(today), 2);

    journal->add_attempt(attempt(f, SendState::sent, failed));  // the resend that got through
    // The first message is now delivered, so neither of its failed attempts counts and only the
    // second message is left.
    EXPECT_EQ(query.failed_since(today), 1);
    EXPECT_EQ(query.failed_since(today + 1), 0) << "only attempts since the moment count";
}

TEST_F(JournalTest, the_problems_filter_selects_all_but_sent_rows_and_search_matches_text_literally) {
    auto journal = Journal::open(db(), time.clock()).journal;
    // Every file has the time T0 and the clock is not moved, so "newest first" below can come only
    // from the order in which the attempts were added.
    auto with_party = [&](const std::string& party, SendState state) {
        FileEntry f = file_at(T0, party + ".xml");
        f.party = party;
        journal->add_attempt(attempt(journal->add_file(f), state));
    };
    with_party("Ravi & Sons", SendState::sent);
    with_party("Asha 100%", SendState::failed);
    with_party("Asha 1000", SendState::sending);
    with_party("Mehta", SendState::skipped);
    HistoryQuery query(db());
    auto parties = [&](const HistoryFilter& filter) {
        std::vector<std::string> out;
        for (const auto& row : query.page(filter, std::nullopt, 100)) {
            out.push_back(row.party.value_or(""));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(parties({}), (V{"Mehta", "Asha 1000", "Asha 100%", "Ravi & Sons"})) << "newest first";
    EXPECT_EQ(parties({.problems = true, .search = ""}), (V{"Mehta", "Asha 1000", "Asha 100%"}));
    EXPECT_EQ(parties({false, "asha"}), (V{"Asha 1000", "Asha 100%"}));
    // As a wildcard, % would let this search find "Asha 1000" as well.
    EXPECT_EQ(parties({false, "100%"}), (V{"Asha 100%"})) << "% is a character, not a wildcard";
    // Both conditions must hold: Ravi matches the text but was sent.
    EXPECT_EQ(parties({true, "ravi"}), V{});

    // Pages follow each other without gaps or repeats.
    const auto first = query.page({}, std::nullopt, 3);
    // The last attempt id of a page is where the next one starts, itself left out. The first page
    // ends with "Asha 100%", so one row remains; were that id included, there would be two.
    const auto rest = query.page({}, first.back().attempt_id, 3);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].party, "Ravi & Sons");
}

}  // namespace
}  // namespace brenvik::history
