// The one process-wide log: level INFO, records to the daily log file and to
// the log queue that feeds the window's live log. Usable from any thread.
#pragma once

#include "util/concurrent_queue.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// The log queue: message texts only, without time, level or trace.
using LogQueue = ConcurrentQueue<std::string>;
LogQueue& log_q();

// The wall clock that stamps records and picks the day's file; tests move it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// An empty clock restores the system's.
void set_log_clock(WallClock clock);

// Opens (appending, creating when absent) one fixed log file, never switched.
// Returns false when it cannot be opened, a link or anything but a regular
// file included. Until a file is open, records reach only the queue.
bool open_log_file(const std::filesystem::path& file);
void close_log_file();

// "app_" and the local date of `when` as year-month-day, then ".log".
std::string daily_log_name(std::chrono::system_clock::time_point when);

inline constexpr int KEEP_LOG_DAYS = 90;

struct DailyLogSettings {
    std::filesystem::path folder;  // the log folder
    // Whose access a new log file gets: the data folder.
    std::filesystem::path access_folder;
    // The files of today and of the days before it, this many days in all,
    // are kept; older ones of Brenvik's own name are removed.
    int keep_days = KEEP_LOG_DAYS;
};

struct DailyLogStart {
    enum Outcome {
        opened,
        // Something else than a regular file (a link, a FIFO) is at the
        // day's name: nothing is written through it; records reach only the
        // queue until the next day's file opens.
        refused,
        failed,  // the file could not be opened at all
    } outcome = failed;
    std::filesystem::path file;  // the day's file
    std::string error;           // why it is not open, when it is not
};

// Opens the file of the log clock's local date in the log folder and from
// then on switches to the next day's file with the first record of that day,
// removing files older than the days kept each time. A refused file, and
// any file that fails at a switch, is reported on standard error and in the
// log; at a switch the previous day's file then stays in use.
DailyLogStart open_daily_log(const DailyLogSettings& settings);

// The whole line as the file holds it, without the line end, for a record
// made at `when` (local time).
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message);

// One log record as the outputs receive it.
struct Record {
    Level level;
    std::string_view message;
    std::string_view trace;  // the failure's trace lines, empty when none
};

// The log output that feeds the live log: puts the record's message alone,
// without time, level or trace, on the log queue. Runs on the logging thread.
class QueueHandler {
public:
    void emit(const Record& record) const;
};

// A message of several lines of the program's own, such as a quoted answer
// with the reader's error on the line below. Each line is made safe like a
// one-line message; the line feeds between them continue the record on the
// next line of the file and reach the log queue as line feeds.
struct Lines {
    std::vector<std::string> lines;
};

// Hands a record at INFO or above to the two outputs, each on its own: the
// daily log file (when open), then QueueHandler. Both receive the message as
// one line of valid UTF-8: invalid bytes become U+FFFD, control characters
// and line separators are written out ("\n", "\x1b", "\u2028"), and a
// URL's password is masked. The trace keeps its line feeds.
void write(Level level, std::string_view message, std::string_view trace = {});
void write(Level level, const Lines& message, std::string_view trace = {});

inline void debug(std::string_view m) {
    write(Level::Debug, m);
}
inline void info(std::string_view m) {
    write(Level::Info, m);
}
inline void warning(std::string_view m) {
    write(Level::Warning, m);
}
inline void error(std::string_view m, std::string_view trace = {}) {
    write(Level::Error, m, trace);
}
inline void error(const Lines& m, std::string_view trace = {}) {
    write(Level::Error, m, trace);
}
inline void critical(std::string_view m, std::string_view trace = {}) {
    write(Level::Critical, m, trace);
}

// The details of a failure as trace lines for the log file; the failure's
// own texts are written out as in a message, one line each.
std::string trace_of(const std::exception& failure);
std::string trace_of_current_exception();

}  // namespace brenvik::log
