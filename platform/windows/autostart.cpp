#include "platform/autostart.h"

#include <system_error>

// Not written for Windows yet (it will be the user's Run key); until then
// the start at log-in is reported off and turning it on fails.
namespace brenvik::platform::autostart {

bool is_enabled() {
    return false;
}

void set_enabled(bool) {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Starting at log-in is not available on Windows yet");
}

void override_location(std::optional<std::filesystem::path>) {}

}  // namespace brenvik::platform::autostart
