#include "platform/autostart.h"
#include "platform/autostart_overrides.h"

#include <mutex>

namespace brenvik::platform::autostart {
namespace {

std::mutex override_lock;
std::optional<std::filesystem::path> location_override;
std::optional<std::filesystem::path> program_override;

}  // namespace

void override_location(std::optional<std::filesystem::path> location) {
    std::lock_guard lock(override_lock);
    location_override = std::move(location);
}

void override_program(std::optional<std::filesystem::path> program) {
    std::lock_guard lock(override_lock);
    program_override = std::move(program);
}

// Returns a copy made under the lock, so a later override cannot change it.
std::optional<std::filesystem::path> overridden_location() {
    std::lock_guard lock(override_lock);
    return location_override;
}

std::optional<std::filesystem::path> overridden_program() {
    std::lock_guard lock(override_lock);
    return program_override;
}

}  // namespace brenvik::platform::autostart
