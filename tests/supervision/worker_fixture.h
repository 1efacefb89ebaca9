// Shared set-up for the worker tests: a private data folder whose config.json
// points at an in-process gateway, and a worker run for one pass.
#pragma once

#include "app/dispatch/folder_watcher.h"
#include "app/supervision/status_worker.h"
#include "configuration/config.h"
#include "tests/supervision/test_gateway.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::testing {

inline constexpr std::chrono::hours never{1};

class WorkerTest : public ::testing::Test {
protected:
    WorkerTest() { configure("secret-key", gateway_.session(), gateway_.base_url()); }

    void configure(const Json& api_key, const Json& session, const Json& base_url, const std::string& watch = "") {
        Json whatsapp = Json::object();
        if (!api_key.is_null()) {
            whatsapp["api_key"] = api_key;
        }
        if (!session.is_null()) {
            whatsapp["session"] = session;
        }
        whatsapp["base_url"] = base_url;
        Json file = {{"whatsapp", whatsapp}};
        file["directory"] = {{"watch_directories", watch.empty() ? (data_.data_folder() / "absent").string() : watch}};
        std::filesystem::create_directories(data_.config_dir());
        write_file(data_.config_path(), file.dump(2));
    }

    // The process's folder watcher, as the application core hands it to its worker.
    static WatcherControl process_watcher() {
        return {[] { return watcher_active(); }, [] { start_watch_directory(); },
                [] { return watched_folder_count(); }};
    }

    struct Pass {
        // Each state the pass put on the queue, and its phase's name.
        std::vector<SessionState> states;
        std::vector<std::string> messages;
        std::vector<std::string> log;
    };

    // Starts a worker that would sleep for an hour after its first pass, waits
    // for the pass's status message (or `until_log` prefix), stops it and
    // collects what the pass left.
    Pass run_one_pass(const std::string& until_log = "") {
        LogCapture log;
        StatusQueue queue;
        Pass pass;
        {
            StatusWorker worker(queue, {never, never}, process_watcher());
            worker.start();
            if (until_log.empty()) {
                auto first = queue.get(std::chrono::seconds(20));
                EXPECT_TRUE(first.has_value()) << "no status message";
                if (first) {
                    pass.states.push_back(*first);
                }
            } else {
                EXPECT_TRUE(log.wait_for_prefix(until_log, 20000)) << until_log;
            }
            worker.stop();
            EXPECT_TRUE(worker.join(std::chrono::seconds(20)));
        }
        while (auto more = queue.get_nowait()) {
            pass.states.push_back(*more);
        }
        for (const SessionState& state : pass.states) {
            pass.messages.emplace_back(phase_name(state.phase));
        }
        pass.log = log.lines();
        return pass;
    }

    // True when `expected` occur in `lines` in this order (other lines between).
    static ::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& expected) {
        std::size_t at = 0;
        for (const auto& line : lines) {
            if (at < expected.size() && line == expected[at]) {
                ++at;
            }
        }
        if (at == expected.size()) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure() << "missing in order: \"" << expected[at] << "\"; log was:";
        for (const auto& line : lines) {
            failure << "\n  " << line;
        }
        return failure;
    }

    static bool has_line(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    ScopedDataFolder data_;
    TestGateway gateway_;
};

}  // namespace brenvik::testing
