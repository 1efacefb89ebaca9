// Starting Brenvik when the user logs in to the desktop. Linux: the desktop
// entry in the user's autostart folder (~/.config/autostart).
#pragma once

#include <filesystem>
#include <optional>

namespace brenvik::platform::autostart {

// Whether Brenvik starts at log-in for this user.
bool is_enabled();

// Turns the start at log-in on or off. Throws std::system_error on failure;
// what() names what could not be done.
void set_enabled(bool enabled);

// Tests give the autostart folder (Linux) of their own; nullopt returns to
// the user's own.
void override_location(std::optional<std::filesystem::path> location);

}  // namespace brenvik::platform::autostart
