#include "app/shell/log.h"

#include "platform/c_file.h"
#include "util/text.h"

#include <cxxabi.h>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace brenvik::log {
namespace {

struct FileOutput {
    std::mutex mutex;
    std::FILE* file = nullptr;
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

}  // namespace

LogQueue& log_q() {
    static LogQueue queue;
    return queue;
}

bool open_log_file(const std::filesystem::path& path) {
    std::FILE* f = platform::open_c_file(path, "ab");
    if (!f) {
        return false;
    }
    auto& out = file_output();
    std::lock_guard lock(out.mutex);
    if (out.file) {
        std::fclose(out.file);
    }
    out.file = f;
    return true;
}

void close_log_file() {
    auto& out = file_output();
    std::lock_guard lock(out.mutex);
    if (out.file) {
        std::fclose(out.file);
        out.file = nullptr;
    }
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message) {
    const auto since_epoch = when.time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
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

void emit_to_file(const Record& record, std::chrono::system_clock::time_point when) {
    std::string text;
    append_crlf_text(text, format_line(when, record.level, record.message));
    text += "\r\n";
    if (!record.trace.empty()) {
        append_crlf_text(text, record.trace);
        if (text.back() != '\n') {
            text += "\r\n";
        }
    }
    auto& out = file_output();
    std::lock_guard lock(out.mutex);
    if (out.file) {
        // One fwrite per record under the lock keeps records whole; a
        // failed write (a full disk) is dropped without retry.
        if (std::fwrite(text.data(), 1, text.size(), out.file) == text.size()) {
            std::fflush(out.file);
        } else {
            std::clearerr(out.file);
        }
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
        emit_to_file(record, std::chrono::system_clock::now());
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
