// The real brenvik binary run offscreen with a data folder of its own, and
// readers for what it leaves there: config.json and the day's log.
#pragma once

#include "child_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::testing {

class BrenvikRun {
public:
    // `dir` holds the data folder (ALLUSERSPROFILE), a watch folder and the
    // program's output.
    explicit BrenvikRun(const std::filesystem::path& dir);
    ~BrenvikRun();

    const std::filesystem::path& data_folder() const { return data_; }
    std::filesystem::path config_path() const { return data_ / "Brenvik" / "config.json"; }
    std::filesystem::path log_dir() const { return data_ / "Brenvik" / "logs"; }
    const std::filesystem::path& watch_dir() const { return watch_; }

    // Writes a minimal config.json (Brenvik merges its defaults over it):
    // the gateway, the watch folder and a short business name.
    void configure(const std::string& base_url, const std::string& api_key, const std::string& session);

    // Starts the binary; a second call starts another instance on the same
    // data folder (its output goes to files of its own).
    ChildProcess& start();
    ChildProcess& instance(std::size_t n = 0) { return *instances_.at(n); }

    // The day's log file (the newest app_*.log), empty when none exists yet.
    std::filesystem::path log_file() const;
    // The messages of the log's records, in order: time and level removed,
    // continuation lines kept inside their record.
    std::vector<std::string> messages() const;
    std::size_t count_prefix(const std::string& prefix) const;
    // Index of the first message starting with `prefix`, or -1.
    long index_of_prefix(const std::string& prefix) const;
    // Waits until `count` messages start with `prefix`.
    bool wait_for(const std::string& prefix, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // The whole log, for failure messages.
    std::string log_text() const;

    // SIGTERM to the first instance, then its exit status.
    std::optional<int> terminate(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::filesystem::path dir_;
    std::filesystem::path data_;
    std::filesystem::path watch_;
    std::vector<std::unique_ptr<ChildProcess>> instances_;
};

}  // namespace brenvik::testing
