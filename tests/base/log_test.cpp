/*
 * Checks what becomes of a log record: a CR LF line with time and level in the file, and the bare
 * message on the queue that feeds the live log. The LogFile tests write to a file in a temporary
 * folder and read it back while the log is still open, so a record has to be readable as soon as
 * the call returns. The DailyLog tests put the log on a clock they move by hand, then log a record
 * to see which day's file takes it. The open file and the clock are shared by the whole process,
 * so the fixtures give both up in TearDown.
 */
#include "app/base/log.h"
#include "tests/support/environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

// Splits on CR LF and drops the line ends. Empty content gives no lines, and a last line that
// lacks its CR LF fails the test and is left out of the result. "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> crlf_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF at " << start;
        // Without this stop the loop would never end: npos + 2 wraps round to 1, and the search
        // would start over from there.
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// One plain log file per test, opened before the body and closed in TearDown, which gtest runs
// before the members are destroyed; the file is therefore closed while `dir` still exists.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log::open_log_file(dir.path() / "app.log")); }
    void TearDown() override { log::close_log_file(); }
    std::string content() const { return read_file(dir.path() / "app.log"); }

    TempDir dir;
    LogCapture capture;
};

TEST(LogFormat, line_has_date_time_with_milliseconds_level_and_message) {
    // The record's time is written as local time, so the zone is fixed to UTC first; otherwise the
    // expected hour would depend on the machine.
    testing::set_env("TZ", "UTC");
    ::tzset();
    // 1741341296007 ms is 1741341296 s and 7 ms: the seconds give 09:54:56 on 2025-03-07, and the
    // 7 must come out padded as 007.
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741341296007LL));
    EXPECT_EQ(log::format_line(when, log::Level::Warning, "Skipping"), "2025-03-07 09:54:56,007 [WARNING] Skipping");
    EXPECT_EQ(log::format_line(when, log::Level::Critical, "x"), "2025-03-07 09:54:56,007 [CRITICAL] x");
}

TEST_F(LogFile, records_are_crlf_lines_in_the_file_and_messages_in_the_queue) {
    log::info("first");
    log::error("second");
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), 2u);
    const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|ERROR)\] (first|second))");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    }
    // The pattern above would also accept "[INFO] second"; these two lines tie each level to its
    // own message and fix the order.
    EXPECT_NE(lines[0].find("[INFO] first"), std::string::npos);
    EXPECT_NE(lines[1].find("[ERROR] second"), std::string::npos);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first", "second"}));
}

// The file is compared as a whole, so not even an empty line may be left behind by a debug record.
TEST_F(LogFile, debug_reaches_neither_file_nor_queue) {
    log::debug("UI Status: Connected and watching.");
    EXPECT_EQ(content(), "");
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LogFile, trace_goes_to_the_file_only_on_crlf_lines_after_its_record) {
    log::error("Something went wrong", "Traceback:\n  std::runtime_error: boom");
    log::info("next");
    const std::string text = content();
    // Looks at the raw bytes, because crlf_lines would keep a lone line feed inside a line and not
    // complain about it.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    const auto lines = crlf_lines(text);
    // One line for the error, two for its trace and one for the next record.
    ASSERT_EQ(lines.size(), 4u);
    // The time takes 23 characters ("2025-03-07 09:54:56,007") and a space follows, so position 24
    // is the bracket that opens the level. Trace lines carry no such prefix and are compared
    // whole.
    EXPECT_EQ(lines[0].substr(24), "[ERROR] Something went wrong");
    EXPECT_EQ(lines[1], "Traceback:");
    EXPECT_EQ(lines[2], "  std::runtime_error: boom");
    EXPECT_EQ(lines[3].substr(24), "[INFO] next");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Something went wrong", "next"}));
}

// The outside text a message carries (a file name, a path, a gateway answer,
// an XML value) can never make a line of its own: each message is one line,
// valid UTF-8, without a URL's password, and reads the same in the file and
// in the live log.
TEST_F(LogFile, outside_text_in_a_message_stays_on_its_records_line) {
    struct Case {
        std::string message, shown;
    };
    // Line feeds, carriage returns, tabs, escape and bell characters and U+2028 come out as
    // visible escapes, a byte that is not valid UTF-8 becomes U+FFFD (two for \xFF\xFE), and a URL
    // keeps its user name but shows *** for the password. The U+2028 literal is split in two
    // because a hex escape takes every hex digit after it and would swallow the "fa" of "fake".
    const Case cases[] = {
        {"\xF0\x9F\x86\x95 XML File Detected: /in/x\n2026-12-21 00:00:00,000 [INFO] \xE2\x9C\x85 Sent text to 91\r.xml",
         "\xF0\x9F\x86\x95 XML File Detected: /in/x\\n2026-12-21 00:00:00,000 [INFO] \xE2\x9C\x85 Sent text to "
         "91\\r.xml"},
        {"Text send response: 200 - {\n\t\"id\": \"\x1b]0;owned\x07\"}",
         "Text send response: 200 - {\\n\\t\"id\": \"\\x1b]0;owned\\x07\"}"},
        {"Watch directory does not exist: /in/a\xE2\x80\xA8"
         "fake line",
         "Watch directory does not exist: /in/a\\u2028fake line"},
        {"\xF0\x9F\x86\x95 XML File Detected: /in/caf\xE9.xml",
         "\xF0\x9F\x86\x95 XML File Detected: /in/caf\xEF\xBF\xBD.xml"},
        {"\xF0\x9F\x86\x95 XML File Detected: /in/bad\xFF\xFE.xml",
         "\xF0\x9F\x86\x95 XML File Detected: /in/bad\xEF\xBF\xBD\xEF\xBF\xBD.xml"},
        {"Error retrieving session status: 404 Client Error: Not Found for url: "
         "http://admin:S3cretPw@gw/api/sessions/s",
         "Error retrieving session status: 404 Client Error: Not Found for url: http://admin:***@gw/api/sessions/s"},
    };
    std::vector<std::string> shown;
    for (const auto& c : cases) {
        log::warning(c.message);
        shown.push_back(c.shown);
    }
    const auto lines = crlf_lines(content());
    // A line break that got through would add a line here. The equal count also makes it valid to
    // index `shown` by line below.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(24), "[WARNING] " + shown[i]);
    }
    EXPECT_EQ(capture.lines(), shown);
    EXPECT_EQ(text::decode_utf8_lossy(content()), content()) << "the file is not valid UTF-8";
}

// The program's own line breaks still continue a record (the updater quotes
// an answer, then the reader's error below it); outside text inside either
// line stays on that line.
TEST_F(LogFile, own_lines_continue_the_record_and_outside_line_feeds_stay_visible) {
    // The two entries of Lines are the program's own lines; the line feed inside the first one
    // belongs to the quoted answer. The file therefore gets two lines for this record, while the
    // queue gets one message with a real line feed between the entries and the quoted one escaped.
    log::error(log::Lines{{"Raw response: 'a\n2026-12-21 00:00:00,000 [INFO] forged...'", "Error: parse error"}});
    log::info("next");
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), 3u) << content();
    EXPECT_EQ(lines[0].substr(24), "[ERROR] Raw response: 'a\\n2026-12-21 00:00:00,000 [INFO] forged...'");
    EXPECT_EQ(lines[1], "Error: parse error");
    EXPECT_EQ(lines[2].substr(24), "[INFO] next");
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "Raw response: 'a\\n2026-12-21 00:00:00,000 [INFO] forged...'\nError: parse error", "next"}));
}

// A failure's text inside its trace is outside text too: the trace keeps its
// own lines, the failure's line breaks and passwords do not get through.
TEST_F(LogFile, a_failures_text_stays_on_its_trace_line) {
    const std::runtime_error failure("File not found: /in/x\n2026-12-21 00:00:00,000 [INFO] forged http://u:pw@h/");
    log::error("Something went wrong with sending message for /in/a.xml: boom", log::trace_of(failure));
    const auto lines = crlf_lines(content());
    // The record's line, "Traceback:" and one line for the failure; the line feed in the failure's
    // text must not make a fourth.
    ASSERT_EQ(lines.size(), 3u) << content();
    EXPECT_EQ(lines[1], "Traceback:");
    EXPECT_EQ(lines[2],
              "  std::runtime_error: File not found: /in/x\\n2026-12-21 00:00:00,000 [INFO] forged http://u:***@h/");
}

TEST_F(LogFile, non_ascii_message_is_identical_in_file_and_queue) {
    // Holds sequences of two, three and four UTF-8 bytes, all of them valid, so neither escaping
    // nor replacement may change anything.
    const std::string message =
        "\xF0\x9F\x86\x95 XML File Detected: /tmp/r\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 \xE0\xA5\xA7.xml";
    log::info(message);
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), 1u);
    // The first "] " is the one that closes the level; what follows it is the message alone.
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), message);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{message});
}

// Eight threads log 300 records each, 2400 in all, long enough at over 200 characters for a write
// that is not kept whole to show up as a broken or merged line.
TEST_F(LogFile, concurrent_records_stay_whole_lines) {
    constexpr int threads = 8;
    constexpr int per_thread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                log::info("thread " + std::to_string(t) + " record " + std::to_string(i) + " " + std::string(200, 'x'));
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    // A single \d for the thread is enough while `threads` is at most 10, since the numbers start
    // at 0.
    const std::regex pattern(R"(.{23} \[INFO\] thread \d record \d+ x{200})");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, pattern)) << line;
    }
    // Only the count is compared: the order of records from different threads differs from run to
    // run.
    EXPECT_EQ(capture.lines().size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(LogFileOpen, a_start_on_the_same_day_appends_to_the_days_file) {
    TempDir dir;
    const auto path = dir.path() / "app_2025-03-07.log";
    // Stands for what an earlier run left; an open that emptied the file would lose this line and
    // leave only one.
    testing::write_file(path, "2025-03-07 08:00:00,000 [INFO] earlier run\r\n");
    ASSERT_TRUE(log::open_log_file(path));
    log::info("later run");
    log::close_log_file();
    const auto lines = crlf_lines(read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2025-03-07 08:00:00,000 [INFO] earlier run");
    EXPECT_EQ(lines[1].substr(24), "[INFO] later run");
}

// The handler is called directly, with no log file open. It drops the trace and passes the message
// on as it is, so the line feed in "two\nlines" stays a real one here, unlike outside text logged
// through log::warning.
TEST(LogQueueHandler, emit_puts_the_message_alone_on_the_queue) {
    LogCapture capture;
    const log::QueueHandler handler;
    handler.emit({log::Level::Error, "Failed to send: boom", "Traceback:\n  std::runtime_error: boom"});
    handler.emit({log::Level::Info, "\xF0\x9F\x86\x95 two\nlines", {}});
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Failed to send: boom", "\xF0\x9F\x86\x95 two\nlines"}));
}

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::system_clock;

// The local time of a calendar day and time of day, as the log reads it.
system_clock::time_point local_moment(sys_days date, int hour, int minute, int second, int millis) {
    const std::chrono::year_month_day ymd(date);
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 2026-12-21 is stored as 126, 11 and 21.
    t.tm_year = static_cast<int>(ymd.year()) - 1900;
    t.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    t.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime work out whether summer time applies on that date; a fixed 0 could shift the
    // hour in some zones.
    t.tm_isdst = -1;
    // time_t has whole seconds only, so the milliseconds are added afterwards.
    return system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(millis);
}

// Spells out the expected name, such as "app_2026-12-21.log", without asking the log for it, so a
// change to the log's naming makes the tests fail.
std::string name_of(sys_days date) {
    const std::chrono::year_month_day ymd(date);
    char name[32];
    std::snprintf(name, sizeof name, "app_%04d-%02u-%02u.log", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return name;
}

// A fixed date, so that the expected lines can be written out in full; other days are reached by
// adding or subtracting days.
const sys_days kToday = sys_days(std::chrono::year(2026) / 12 / 21);

// The daily log in a folder of its own, on a clock the test moves.
class DailyLog : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(logs);
        set_clock(local_moment(kToday, 9, 30, 0, 0));
        // The lambda reads `now` at each call, so a later set_clock takes effect without
        // installing it again. It holds `this`, which is why TearDown has to replace it before the
        // fixture goes.
        log::set_log_clock([this] { return now.load(); });
    }
    void TearDown() override {
        log::close_log_file();
        log::set_log_clock({});
    }
    void set_clock(system_clock::time_point t) { now = t; }
    // Hands over the folder for the logs and the data folder above it. Tests call it themselves,
    // after planting whatever files or links the log should find at its start.
    log::DailyLogStart open() { return log::open_daily_log({logs, dir.path()}); }
    std::vector<std::string> lines_of(sys_days date) const { return crlf_lines(read_file(logs / name_of(date))); }
    // Creating a link needs a privilege on Windows; without it the case
    // cannot be set up there.
    bool plant_link(const fs::path& target, const fs::path& at) {
        // Failure is returned rather than thrown, so the caller can skip. The target need not
        // exist, which is how a dangling link is made.
        std::error_code ec;
        fs::create_symlink(target, at, ec);
        return !ec;
    }

    TempDir dir;
    // Built from `dir`, so it has to be declared after it.
    fs::path logs = dir.path() / "logs";
    std::atomic<system_clock::time_point> now{};
    LogCapture capture;
};

TEST_F(DailyLog, the_first_record_of_a_new_day_opens_that_days_file) {
    set_clock(local_moment(kToday, 23, 59, 59, 500));
    const log::DailyLogStart start = open();
    ASSERT_EQ(start.outcome, log::DailyLogStart::opened) << start.error;
    EXPECT_EQ(start.file, logs / name_of(kToday));
    log::info("before midnight");
    set_clock(local_moment(kToday + days(1), 0, 0, 0, 250));
    log::info("after midnight");
    log::info("later that day");
    // The jump passes over two whole days. The record goes straight to the file of the 25th, and
    // no file is made for the 23rd.
    set_clock(local_moment(kToday + days(4), 8, 0, 0, 0));  // a machine asleep for days
    log::info("days later");

    EXPECT_EQ(lines_of(kToday), std::vector<std::string>{"2026-12-21 23:59:59,500 [INFO] before midnight"});
    // Both records show the same time because the clock stands still between them.
    EXPECT_EQ(lines_of(kToday + days(1)), (std::vector<std::string>{"2026-12-22 00:00:00,250 [INFO] after midnight",
                                                                    "2026-12-22 00:00:00,250 [INFO] later that day"}));
    EXPECT_FALSE(fs::exists(logs / name_of(kToday + days(2))));
    EXPECT_EQ(lines_of(kToday + days(4)), std::vector<std::string>{"2026-12-25 08:00:00,000 [INFO] days later"});
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"before midnight", "after midnight", "later that day", "days later"}));
}

TEST_F(DailyLog, a_start_on_the_same_day_appends_to_the_days_file) {
    testing::write_file(logs / name_of(kToday), "2026-12-21 08:00:00,000 [INFO] earlier run\r\n");
    ASSERT_EQ(open().outcome, log::DailyLogStart::opened);
    log::info("later run");
    EXPECT_EQ(lines_of(kToday), (std::vector<std::string>{"2026-12-21 08:00:00,000 [INFO] earlier run",
                                                          "2026-12-21 09:30:00,000 [INFO] later run"}));
}

// Today's file and those of the 89 days before stay; older files of
// Brenvik's own name go, at the start and at each new day. Nothing else is
// touched: other names, a folder, a link (nor what it leads to).
TEST_F(DailyLog, logs_older_than_ninety_days_are_removed_and_nothing_else) {
    // Ages count back from 2026-12-21: 89 days is 2026-09-23, the oldest file kept, and 90 days is
    // 2026-09-22, the first to go.
    const std::vector<int> kept_ages = {0, 1, 88, 89, -3};  // -3: dated ahead (the clock went back)
    const std::vector<int> removed_ages = {90, 91, 400};
    for (int age : kept_ages) testing::write_file(logs / name_of(kToday - days(age)), "kept\r\n");
    for (int age : removed_ages) testing::write_file(logs / name_of(kToday - days(age)), "old\r\n");
    // Near misses of the log's name, such as a suffix, a capital, a one-digit month or a 30
    // February. The dated ones are all from 2020, so age would not spare them; only the name does.
    const std::vector<std::string> other_names = {"app_2020-01-01.log.bak", "App_2020-01-01.log", "app_2020-1-01.log",
                                                  "app_2020-02-30.log",     "app_20200101.log",   "notes.txt",
                                                  "history.sqlite3"};
    for (const auto& name : other_names) testing::write_file(logs / name, "other\r\n");
    // The folder and the link below have proper names and are 200 and 300 days old, so only their
    // kind keeps them.
    fs::create_directory(logs / name_of(kToday - days(200)));
    const fs::path outside = dir.path() / "outside.txt";
    testing::write_file(outside, "not a log\n");
    const bool linked = plant_link(outside, logs / name_of(kToday - days(300)));

    ASSERT_EQ(open().outcome, log::DailyLogStart::opened);
    for (int age : kept_ages) EXPECT_TRUE(fs::exists(logs / name_of(kToday - days(age)))) << age;
    for (int age : removed_ages) EXPECT_FALSE(fs::exists(logs / name_of(kToday - days(age)))) << age;
    for (const auto& name : other_names) EXPECT_TRUE(fs::exists(logs / name)) << name;
    EXPECT_TRUE(fs::is_directory(logs / name_of(kToday - days(200))));
    if (linked) {
        EXPECT_TRUE(fs::is_symlink(logs / name_of(kToday - days(300))));
    }
    EXPECT_EQ(read_file(outside), "not a log\n");

    // At the next midnight the 89-day-old file turns 90 and goes.
    set_clock(local_moment(kToday + days(1), 0, 0, 1, 0));
    // Moving the clock removes nothing by itself; this record opens the new day's file, and the
    // old ones are cleared with it.
    log::info("next day");
    EXPECT_FALSE(fs::exists(logs / name_of(kToday - days(89))));
    EXPECT_TRUE(fs::exists(logs / name_of(kToday - days(88))));
}

// Someone plants a link at the day's name: nothing is written through it, a
// dangling one creates nothing at its target, and Brenvik runs on with the
// live log and a clear complaint until the next day's file opens.
TEST_F(DailyLog, a_link_at_the_days_name_is_never_written_through) {
    for (const bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
        // The second round starts while the first round's log is still open on the next day's
        // file, so it is closed before its folder is removed.
        log::close_log_file();
        fs::remove_all(logs);
        fs::create_directories(logs);
        const fs::path target = dir.path() / "target.txt";
        // Clears the target of the first round; otherwise the link of the second would not be
        // dangling.
        fs::remove(target);
        if (target_exists) {
            testing::write_file(target, "someone else's\n");
        }
        if (!plant_link(target, logs / name_of(kToday))) {
            GTEST_SKIP() << "no symbolic links here";
        }
        // A new capture for each round, so the second is not compared with lines from the first.
        LogCapture round;
        ::testing::internal::CaptureStderr();
        const log::DailyLogStart start = open();
        log::info("still running");
        const std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(start.outcome, log::DailyLogStart::refused);
        const std::string complaint = "The log file " + path_to_utf8(logs / name_of(kToday)) +
                                      " was not opened (not a regular file; a link there is never followed): "
                                      "records reach only the live log until the next day's file opens.";
        // The complaint goes to stderr with the program's name before it and to the live log
        // without, ahead of the first record.
        EXPECT_EQ(err, "Brenvik: " + complaint + "\n");
        EXPECT_EQ(round.lines(), (std::vector<std::string>{complaint, "still running"}));
        if (target_exists) {
            EXPECT_EQ(read_file(target), "someone else's\n");
        } else {
            EXPECT_FALSE(fs::exists(target));
        }

        // The log recovers with the first record of the new day; open() is not called again.
        set_clock(local_moment(kToday + days(1), 0, 0, 0, 0));
        log::info("the next day");
        EXPECT_EQ(lines_of(kToday + days(1)), std::vector<std::string>{"2026-12-22 00:00:00,000 [INFO] the next day"});
        // Back to the day whose name gets the link, or the second round's open() would look for
        // the next day's file and miss it.
        set_clock(local_moment(kToday, 9, 30, 0, 0));
    }
}

TEST_F(DailyLog, a_link_planted_at_the_next_days_name_keeps_the_records_in_the_days_file) {
    ASSERT_EQ(open().outcome, log::DailyLogStart::opened);
    log::info("today");
    const fs::path target = dir.path() / "target.txt";
    testing::write_file(target, "someone else's\n");
    if (!plant_link(target, logs / name_of(kToday + days(1)))) {
        GTEST_SKIP() << "no symbolic links here";
    }
    set_clock(local_moment(kToday + days(1), 0, 0, 0, 5));
    ::testing::internal::CaptureStderr();
    log::info("after midnight");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string complaint = "The log file " + path_to_utf8(logs / name_of(kToday + days(1))) +
                                  " was not opened (not a regular file; a link there is never followed): records go "
                                  "on into " +
                                  path_to_utf8(logs / name_of(kToday)) + " until the next day's file opens.";
    EXPECT_EQ(err, "Brenvik: " + complaint + "\n");
    EXPECT_EQ(read_file(target), "someone else's\n");
    const auto lines = lines_of(kToday);
    // "today", then the record that met the link, then the warning about it. The second is stamped
    // with the 22nd although it stands in the file of the 21st.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "2026-12-22 00:00:00,005 [INFO] after midnight");
    EXPECT_EQ(lines[2].substr(24), "[WARNING] " + complaint);
}

TEST(LogFileOpen, a_link_or_a_folder_is_not_opened_as_the_log) {
    TempDir dir;
    const fs::path target = dir.path() / "target.txt";
    testing::write_file(target, "x");
    fs::create_directory(dir.path() / "folder.log");
    EXPECT_FALSE(log::open_log_file(dir.path() / "folder.log"));
    std::error_code ec;
    fs::create_symlink(target, dir.path() / "link.log", ec);
    // Where links cannot be made, only the folder half of the test counts.
    if (!ec) {
        EXPECT_FALSE(log::open_log_file(dir.path() / "link.log"));
        // No file is open after the two refusals, so this record must leave the link's target as
        // it was.
        log::info("goes nowhere");
        EXPECT_EQ(read_file(target), "x");
    }
}

}  // namespace
}  // namespace brenvik
