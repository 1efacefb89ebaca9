/*
 * Sends records through the log functions and compares their two destinations: the file, read back
 * as raw bytes and split at CR LF, and the queue, seen through LogCapture. The fixture gives each
 * of its tests a fresh app.log and closes it afterwards. The file is read while still open, so a
 * record has to be in it by the time the log call returns. Record lines begin with a 23-character
 * time and a space, which is why the tests cut at 24 and compare the level and message that
 * follow. The last tests work without the fixture, on a file or handler of their own.
 */
#include "app/shell/log.h"
#include "tests/support/environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// Splits at CR LF and expects each line to be closed by it: "a\r\nb\r\n" gives "a" and "b" with no
// empty line at the end, and empty content gives no lines. A bare line feed stays inside its line.
std::vector<std::string> crlf_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF at " << start;
        // Without this exit, npos + 2 would wrap round to 1 and the loop would start over near the
        // beginning.
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class LogFile : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a file.
    void SetUp() override { ASSERT_TRUE(log::open_log_file(dir.path() / "app.log")); }
    void TearDown() override { log::close_log_file(); }
    std::string content() const { return read_file(dir.path() / "app.log"); }

    TempDir dir;
    LogCapture capture;
};

TEST(LogFormat, line_has_date_time_with_milliseconds_level_and_message) {
    // Lines carry local time, so the zone is fixed and reread by tzset before formatting.
    // 1741341296007 ms is then 09:54:56 and 7 ms, which also shows the milliseconds padded to
    // three digits.
    testing::set_env("TZ", "UTC");
    ::tzset();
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
    EXPECT_NE(lines[0].find("[INFO] first"), std::string::npos);
    EXPECT_NE(lines[1].find("[ERROR] second"), std::string::npos);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogFile, debug_reaches_neither_file_nor_queue) {
    log::debug("UI Status: Connected and watching.");
    // The exact comparison also rules out any header written when the file is opened.
    EXPECT_EQ(content(), "");
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LogFile, trace_goes_to_the_file_only_on_crlf_lines_after_its_record) {
    log::error("Something went wrong", "Traceback:\n  std::runtime_error: boom");
    log::info("next");
    const std::string text = content();
    // crlf_lines would let a bare line feed pass as part of a line, so the bytes are checked one
    // by one. The trace is handed over with a plain "\n" and must be written with CR LF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    const auto lines = crlf_lines(text);
    // One line for the first record, two for its trace, one for the next record. Trace lines carry
    // no time or level, so they are compared whole.
    ASSERT_EQ(lines.size(), 4u);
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
    // In turn: line feed and carriage return; tab, escape and bell; the Unicode line separator; a
    // lone Latin-1 byte; two invalid bytes, each replaced by its own U+FFFD; and a URL whose
    // password becomes *** while the user name stays. The separator's literal is split because a
    // hex escape swallows every hex digit after it, and "fa" of "fake" would count as such.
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
    // An equal count shows that no message broke into two lines, and keeps the index into `shown`
    // within range below.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(24), "[WARNING] " + shown[i]);
    }
    EXPECT_EQ(capture.lines(), shown);
    // Lossy decoding replaces invalid bytes, so text that comes back unchanged was valid already.
    EXPECT_EQ(text::decode_utf8_lossy(content()), content()) << "the file is not valid UTF-8";
}

// The program's own line breaks still continue a record (the updater quotes
// an answer, then the reader's error below it); outside text inside either
// line stays on that line.
TEST_F(LogFile, own_lines_continue_the_record_and_outside_line_feeds_stay_visible) {
    // Two lines of the program's own, the first with a line feed from outside. Only the break
    // between the two may become a real one; the inner one must appear as a visible "\n".
    log::error(log::Lines{{"Raw response: 'a\n2026-12-21 00:00:00,000 [INFO] forged...'", "Error: parse error"}});
    log::info("next");
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), 3u) << content();
    EXPECT_EQ(lines[0].substr(24), "[ERROR] Raw response: 'a\\n2026-12-21 00:00:00,000 [INFO] forged...'");
    EXPECT_EQ(lines[1], "Error: parse error");
    EXPECT_EQ(lines[2].substr(24), "[INFO] next");
    // The queue gets both lines as one message, joined by a plain line feed rather than the file's
    // CR LF.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "Raw response: 'a\\n2026-12-21 00:00:00,000 [INFO] forged...'\nError: parse error", "next"}));
}

// A failure's text inside its trace is outside text too: the trace keeps its
// own lines, the failure's line breaks and passwords do not get through.
TEST_F(LogFile, a_failures_text_stays_on_its_trace_line) {
    // The failure's text holds both dangers at once, a line break that would forge a record and a
    // URL with a password.
    const std::runtime_error failure("File not found: /in/x\n2026-12-21 00:00:00,000 [INFO] forged http://u:pw@h/");
    log::error("Something went wrong with sending message for /in/a.xml: boom", log::trace_of(failure));
    const auto lines = crlf_lines(content());
    // The record, the "Traceback:" heading and one line with the exception's type and text; a
    // fourth line would mean that the break got through.
    ASSERT_EQ(lines.size(), 3u) << content();
    EXPECT_EQ(lines[1], "Traceback:");
    EXPECT_EQ(lines[2],
              "  std::runtime_error: File not found: /in/x\\n2026-12-21 00:00:00,000 [INFO] forged http://u:***@h/");
}

TEST_F(LogFile, non_ascii_message_is_identical_in_file_and_queue) {
    const std::string message =
        "\xF0\x9F\x86\x95 XML File Detected: /tmp/r\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 \xE0\xA5\xA7.xml";
    log::info(message);
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), 1u);
    // The first "] " is the one that closes the level, as the time before it has no bracket; all
    // that follows is the message.
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), message);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{message});
}

TEST_F(LogFile, concurrent_records_stay_whole_lines) {
    constexpr int threads = 8;
    constexpr int per_thread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                // The 200 characters of padding make the records long, so that a write torn
                // between threads would show up in the pattern below.
                log::info("thread " + std::to_string(t) + " record " + std::to_string(i) + " " + std::string(200, 'x'));
            }
        });
    }
    // All writers must be done before the file is read, or the count of 8 * 300 = 2400 lines could
    // fall short.
    for (auto& th : pool) {
        th.join();
    }
    const auto lines = crlf_lines(content());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    // Matches the whole line, so a mixed or cut record fails. The thread number is a single digit,
    // which limits `threads` to 10. The order between threads is not checked.
    const std::regex pattern(R"(.{23} \[INFO\] thread \d record \d+ x{200})");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, pattern)) << line;
    }
    EXPECT_EQ(capture.lines().size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(LogFileOpen, a_start_on_the_same_day_appends_to_the_days_file) {
    TempDir dir;
    const auto path = dir.path() / "app_2025-03-07.log";
    // Written before the log is opened, so an open that truncated the file would lose this line.
    testing::write_file(path, "2025-03-07 08:00:00,000 [INFO] earlier run\r\n");
    ASSERT_TRUE(log::open_log_file(path));
    log::info("later run");
    log::close_log_file();
    const auto lines = crlf_lines(read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2025-03-07 08:00:00,000 [INFO] earlier run");
    EXPECT_EQ(lines[1].substr(24), "[INFO] later run");
}

TEST(LogQueueHandler, emit_puts_the_message_alone_on_the_queue) {
    LogCapture capture;
    const log::QueueHandler handler;
    // Calls the handler directly with level, message and trace; the trace must not reach the
    // queue.
    handler.emit({log::Level::Error, "Failed to send: boom", "Traceback:\n  std::runtime_error: boom"});
    // The raw line feed comes out unchanged, so emit itself does no escaping.
    handler.emit({log::Level::Info, "\xF0\x9F\x86\x95 two\nlines", {}});
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Failed to send: boom", "\xF0\x9F\x86\x95 two\nlines"}));
}

TEST(LogFailure, a_record_the_file_cannot_take_still_reaches_the_queue) {
    LogCapture capture;
    // Linux's /dev/full opens normally but fails each write as if the disk were full, so the open
    // succeeds and the error comes only with the records.
    ASSERT_TRUE(log::open_log_file("/dev/full"));
    log::info("disk is full");
    // A second record shows that the first failed write did not stop the queue from being served.
    log::warning("still here");
    log::close_log_file();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"disk is full", "still here"}));
}

}  // namespace
}  // namespace brenvik
