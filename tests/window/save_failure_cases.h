// Real failures of writing config.json, one table per platform
// (save_failure_cases_linux.cpp, save_failure_cases_windows.cpp), for the
// settings panel's Save.
#pragma once

#include "tests/support/temp_dir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenvik::testing {

struct SaveFailureCase {
    const char* name;
    std::string error;  // the system's text for the failure
    // Breaks the next writes of config.json; what it returns undoes that.
    std::function<std::shared_ptr<void>(const ScopedDataFolder&)> arrange;
};

const std::vector<SaveFailureCase>& save_failure_cases();

}  // namespace brenvik::testing
