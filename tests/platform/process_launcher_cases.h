// What the launcher's contract (process_launcher_test.cpp) needs from each
// system (process_launcher_linux.cpp, process_launcher_windows.cpp): a
// program that reports how it was started, and programs that cannot start.
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::testing {

struct LaunchReport {
    int arguments = -1;
    bool had_our_handle = true;  // a descriptor or handle of the starting process
    std::string raw;             // what the program wrote, for messages
};

class LaunchProbe {
public:
    virtual ~LaunchProbe() = default;
    // The program to start; while the probe lives, this process holds an
    // inheritable descriptor or handle the program must not receive.
    virtual std::filesystem::path program() const = 0;
    // The started program's report; nothing when none came in time.
    virtual std::optional<LaunchReport> wait_for_report() = 0;
};

std::unique_ptr<LaunchProbe> make_launch_probe(const TempDir& dir);

// Paths in `dir` that start_detached must refuse; the table makes them.
std::vector<std::filesystem::path> unstartable_programs(const TempDir& dir);

}  // namespace brenvik::testing
