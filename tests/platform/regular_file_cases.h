// The read cases of each system (regular_file_linux.cpp,
// regular_file_windows.cpp) for the contract in regular_file_test.cpp:
// what is refused as not a regular file, or as absent, where it differs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace brenvik::testing {

struct ReadCase {
    const char* name;
    // Makes the entry in `dir` and returns its path.
    std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
    std::uint64_t max_bytes;
    // Expected outcome: the content, or the error.
    std::string content;
    std::error_code error;
};

inline std::error_code errc(std::errc e) {
    return std::make_error_code(e);
}

const std::vector<ReadCase>& system_read_cases();

}  // namespace brenvik::testing
