// Write failures as Windows has them: another program holding config.json
// open without FILE_SHARE_DELETE for longer than the replace retries, and a
// folder standing where config.json was; the move over it is refused with
// "access denied" in both. The texts are the system's (FormatMessageW). The
// replace's retry time is cut short for each case, so the test does not wait
// it out. (A read-only config.json is refused the same way by Windows, but
// Wine 8 moves over it, so it is not among the cases.)
#include "platform/windows/replace_retry.h"
#include "platform/windows/win32.h"
#include "tests/window/save_failure_cases.h"

#include <filesystem>

namespace brenvik::testing {
namespace {

using platform::win32::system_name;
using platform::win32::system_text;
using platform::win32::unique_handle;

// Keeps the replace's retry time short while it lives, and undoes `also`.
std::shared_ptr<void> short_retries(std::function<void()> also = {}) {
    platform::set_replace_retry_budget(std::chrono::milliseconds(50));
    return std::shared_ptr<void>(nullptr, [also = std::move(also)](void*) {
        if (also) {
            also();
        }
        platform::set_replace_retry_budget(platform::DEFAULT_REPLACE_RETRY_BUDGET);
    });
}

}  // namespace

const std::vector<SaveFailureCase>& save_failure_cases() {
    static const std::vector<SaveFailureCase> cases = {
        {"held_open_without_delete_sharing", system_text(ERROR_ACCESS_DENIED),
         [](const ScopedDataFolder& data) -> std::shared_ptr<void> {
             // As an editor, a virus scanner or a backup program opens it.
             auto reader = std::make_shared<unique_handle>(::CreateFileW(
                 system_name(data.config_path()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
             if (!*reader) {
                 throw std::runtime_error("cannot open config.json: " + system_text(::GetLastError()));
             }
             return short_retries([reader] { reader->reset(); });
         }},
        {"folder_in_place_of_the_file", system_text(ERROR_ACCESS_DENIED),
         [](const ScopedDataFolder& data) -> std::shared_ptr<void> {
             std::filesystem::remove(data.config_path());
             std::filesystem::create_directories(data.config_path() / "inside");
             return short_retries();
         }},
    };
    return cases;
}

}  // namespace brenvik::testing
