// Write failures that root cannot pass by: a file size limit below the file's
// size (as a full disk; RLIMIT_FSIZE), and a folder standing where config.json
// was. The texts are the C library's (strerror).
#include "tests/support/file_size_limit.h"
#include "tests/window/save_failure_cases.h"

#include <filesystem>

namespace brenvik::testing {

const std::vector<SaveFailureCase>& save_failure_cases() {
    static const std::vector<SaveFailureCase> cases = {
        {"file_too_large", "File too large",
         [](const ScopedDataFolder& data) -> std::shared_ptr<void> {
             const auto size = std::filesystem::file_size(data.config_path());
             return std::make_shared<FileSizeLimit>(size / 2);
         }},
        {"folder_in_place_of_the_file", "Is a directory",
         [](const ScopedDataFolder& data) -> std::shared_ptr<void> {
             std::filesystem::remove(data.config_path());
             std::filesystem::create_directories(data.config_path() / "inside");
             return nullptr;
         }},
    };
    return cases;
}

}  // namespace brenvik::testing
