// Reads back the level each log record was given: opens the daily log file in
// a folder of the test's own for the object's lifetime and parses what the
// log wrote there.
#pragma once

#include "app/base/log.h"
#include "tests/support/temp_dir.h"

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace brenvik::testing {

class LogLevels {
public:
    LogLevels() : path_(dir_ / "levels.log") { opened_ = log::open_log_file(path_); }
    ~LogLevels() { log::close_log_file(); }
    LogLevels(const LogLevels&) = delete;
    LogLevels& operator=(const LogLevels&) = delete;

    bool opened() const { return opened_; }

    // The level name ("INFO", "WARNING", ...) of the first record whose
    // message starts with `prefix`; nothing when there is none.
    std::optional<std::string> level_of(const std::string& prefix) const {
        for (const auto& line : lines()) {
            if (line.record && line.message.rfind(prefix, 0) == 0) {
                return line.level;
            }
        }
        return std::nullopt;
    }

    // Whether the first record whose message starts with `prefix` is followed
    // by a failure's trace lines before the next record.
    bool has_trace(const std::string& prefix) const {
        bool in_record = false;
        for (const auto& line : lines()) {
            if (line.record) {
                if (in_record) {
                    return false;
                }
                in_record = line.message.rfind(prefix, 0) == 0;
            } else if (in_record && line.message.rfind("Traceback", 0) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    struct Line {
        bool record = false;  // a record's first line, or a continuation
        std::string level;
        std::string message;
    };

    std::vector<Line> lines() const {
        static const std::regex record(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[([A-Z]+)\] (.*)$)");
        std::vector<Line> out;
        const std::string text = read_file(path_);
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find("\r\n", start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line = text.substr(start, end - start);
            std::smatch m;
            if (std::regex_match(line, m, record)) {
                out.push_back({true, m[1], m[2]});
            } else {
                out.push_back({false, "", line});
            }
            start = end + 2;
        }
        return out;
    }

    TempDir dir_;
    std::filesystem::path path_;
    bool opened_ = false;
};

}  // namespace brenvik::testing
