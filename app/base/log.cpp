#include "app/base/log.h"

#include "platform/own_file.h"
#include "platform/regular_file.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <cxxabi.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>

namespace brenvik::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

struct FileOutput {
    std::mutex mutex;
    std::FILE* file = nullptr;
    fs::path file_path;
    WallClock clock;  // empty: the system's
    // Set while the file is the daily log's; `day` is the local date
    // (year * 10000 + month * 100 + day) whose file was tried last.
    std::optional<DailyLogSettings> daily;
    int day = 0;
};

FileOutput& file_output() {
    static FileOutput out;
    return out;
}

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        case Level::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

// A line feed inside a message of several lines or a trace continues the
// record on the next line; every line of the file ends with CR LF. (Carriage
// returns are written out visibly before this, so none is left here.)
void append_crlf_text(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
}

// Outside text (file names, paths, gateway answers, XML values) reaches the
// log inside messages, so every message is made safe here, where no caller
// can forget it: valid UTF-8, no control character that could begin a forged
// line or steer a terminal, no password of a URL. A trace is the log's own
// multi-line text; its line feeds stay, and trace_of() makes the failure
// texts inside it safe.
std::string loggable(std::string_view text, text::LineFeeds line_feeds) {
    return text::redact_url_credentials(text::escape_controls(text::decode_utf8_lossy(text), line_feeds));
}

// A failure's own text inside a trace: one line of it.
std::string trace_text(const char* what) {
    return text::escape_controls(text::decode_utf8_lossy(what));
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> result(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && result ? std::string(result.get()) : std::string(name);
}

std::tm local_time(system_clock::time_point when) {
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

int day_key(const std::tm& local) {
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string name_for(const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "app_%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return name;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The date in a name of Brenvik's own daily logs ("app_2025-03-07.log");
// nothing for any other name.
std::optional<std::chrono::sys_days> date_in_log_name(std::string_view name) {
    if (name.size() != 18 || !name.starts_with("app_") || !name.ends_with(".log") || name[8] != '-' ||
        name[11] != '-' || !all_digits(name.substr(4, 4)) || !all_digits(name.substr(9, 2)) ||
        !all_digits(name.substr(12, 2))) {
        return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(name.substr(at, length)));
    };
    const std::chrono::year_month_day date{std::chrono::year(number(4, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(9, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(12, 2)))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date);
}

// Removes the daily logs dated `keep_days` days or more before `today`. Only
// regular files of Brenvik's own names go, judged without following a link:
// a link of such a name stays, and removing a name never touches what a link
// there would lead to.
void remove_old_logs(const fs::path& folder, const std::tm& today, int keep_days) {
    const std::chrono::sys_days today_date(std::chrono::year_month_day{
        std::chrono::year(today.tm_year + 1900), std::chrono::month(static_cast<unsigned>(today.tm_mon + 1)),
        std::chrono::day(static_cast<unsigned>(today.tm_mday))});
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto date = date_in_log_name(path_to_utf8(it->path().filename()));
        if (!date || today_date - *date < std::chrono::days(keep_days)) {
            continue;
        }
        std::error_code entry_ec;
        if (fs::is_regular_file(it->symlink_status(entry_ec))) {
            fs::remove(it->path(), entry_ec);
        }
    }
}

// A log file left unopened: on standard error (the log may have no file)
// and as a warning in the log.
void complain(const std::string& message) {
    std::fprintf(stderr, "Brenvik: %s\n", loggable(message, text::LineFeeds::escape).c_str());
    std::fflush(stderr);
    write(Level::Warning, message);
}

std::string unopened_text(const fs::path& file, const std::error_code& error) {
    std::string text = "The log file " + path_to_utf8(file) + " was not opened (" + error.message();
    if (error == platform::not_a_regular_file_error()) {
        text += "; a link there is never followed";
    }
    return text + ")";
}

struct Unopened {
    std::error_code error;
    std::string complaint;
};

// Called under the lock with the first record of a new local day (or at the
// start): opens that day's file and removes the old ones. When the file does
// not open, the one open so far stays in use.
std::optional<Unopened> switch_day(FileOutput& out, const std::tm& local) {
    out.day = day_key(local);
    const fs::path file = out.daily->folder / name_for(local);
    std::error_code error;
    std::FILE* next = platform::open_own_file_for_append(file, out.daily->access_folder, error);
    remove_old_logs(out.daily->folder, local, out.daily->keep_days);
    if (next == nullptr) {
        const std::string where = out.file ? "records go on into " + path_to_utf8(out.file_path)
                                           : std::string("records reach only the live log");
        return Unopened{error, unopened_text(file, error) + ": " + where + " until the next day's file opens."};
    }
    if (out.file) {
        std::fclose(out.file);
    }
    out.file = next;
    out.file_path = file;
    return std::nullopt;
}

void close_locked(FileOutput& out) {
    if (out.file) {
        std::fclose(out.file);
        out.file = nullptr;
    }
    out.file_path.clear();
    out.daily.reset();
    out.day = 0;
}

}  // namespace

LogQueue& log_q() {
    static LogQueue queue;
    return queue;
}

void set_log_clock(WallClock clock) {
    auto& out = file_output();
    std::lock_guard lock(out.mutex);
    out.clock = std::move(clock);
}

bool open_log_file(const std::filesystem::path& path) {
    std::error_code error;
    std::FILE* f = platform::open_own_file_for_append(path, path.parent_path(), error);
    if (!f) {
        return false;
    }
    auto& out = file_output();
    std::lock_guard lock(out.mutex);
    close_locked(out);
    out.file = f;
    out.file_path = path;
    return true;
}

void close_log_file() {
    auto& out = file_output();
    std::lock_guard lock(out.mutex);
    close_locked(out);
}

std::string daily_log_name(std::chrono::system_clock::time_point when) {
    return name_for(local_time(when));
}

DailyLogStart open_daily_log(const DailyLogSettings& settings) {
    auto& out = file_output();
    DailyLogStart start;
    std::optional<Unopened> unopened;
    {
        std::lock_guard lock(out.mutex);
        close_locked(out);
        out.daily = settings;
        const std::tm today = local_time(out.clock ? out.clock() : system_clock::now());
        start.file = settings.folder / name_for(today);
        unopened = switch_day(out, today);
    }
    if (!unopened) {
        start.outcome = DailyLogStart::opened;
        return start;
    }
    start.error = unopened->error.message();
    if (unopened->error != platform::not_a_regular_file_error()) {
        start.outcome = DailyLogStart::failed;  // the caller reports it its own way
        return start;
    }
    start.outcome = DailyLogStart::refused;
    complain(unopened->complaint);
    return start;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message) {
    const auto since_epoch = when.time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    const std::tm local = local_time(when);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    std::string line = stamp;
    line += " [";
    line += level_name(level);
    line += "] ";
    line += message;
    return line;
}

namespace {

std::string file_text(const Record& record, system_clock::time_point when) {
    std::string text;
    append_crlf_text(text, format_line(when, record.level, record.message));
    text += "\r\n";
    if (!record.trace.empty()) {
        append_crlf_text(text, record.trace);
        if (text.back() != '\n') {
            text += "\r\n";
        }
    }
    return text;
}

// The record's time is read under the lock, so the file's lines follow one
// another in time and the first record of a new day opens that day's file.
void emit_to_file(const Record& record) {
    auto& out = file_output();
    std::optional<Unopened> unopened;
    {
        std::lock_guard lock(out.mutex);
        const auto when = out.clock ? out.clock() : system_clock::now();
        if (out.daily) {
            if (const std::tm local = local_time(when); day_key(local) != out.day) {
                unopened = switch_day(out, local);
            }
        }
        if (out.file) {
            const std::string text = file_text(record, when);
            // One fwrite per record under the lock keeps records whole; a
            // failed write (a full disk) is dropped without retry.
            if (std::fwrite(text.data(), 1, text.size(), out.file) == text.size()) {
                std::fflush(out.file);
            } else {
                std::clearerr(out.file);
            }
        }
    }
    if (unopened) {
        complain(unopened->complaint);
    }
}

}  // namespace

void QueueHandler::emit(const Record& record) const {
    log_q().put(std::string(record.message));
}

namespace {

// `message` is safe already: one line, or lines of the program's own.
void write_safe(Level level, const std::string& message, std::string_view trace) {
    const std::string safe_trace = loggable(trace, text::LineFeeds::keep);
    const Record record{level, message, safe_trace};
    try {
        emit_to_file(record);
    } catch (...) {
        // The file output failing never keeps the record from the queue.
    }
    QueueHandler{}.emit(record);
}

}  // namespace

void write(Level level, std::string_view message, std::string_view trace) {
    if (level >= Level::Info) {
        write_safe(level, loggable(message, text::LineFeeds::escape), trace);
    }
}

void write(Level level, const Lines& message, std::string_view trace) {
    if (level < Level::Info) {
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < message.lines.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += loggable(message.lines[i], text::LineFeeds::escape);
    }
    write_safe(level, joined, trace);
}

std::string trace_of(const std::exception& failure) {
    std::string trace = "Traceback:\n  ";
    trace += demangled(typeid(failure).name());
    trace += ": ";
    trace += trace_text(failure.what());
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& inner) {
        trace += "\nCaused by:\n  ";
        trace += demangled(typeid(inner).name());
        trace += ": ";
        trace += trace_text(inner.what());
    } catch (...) {
    }
    return trace;
}

std::string trace_of_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return trace_of(e);
    } catch (...) {
        return "Traceback:\n  unknown failure";
    }
}

}  // namespace brenvik::log
