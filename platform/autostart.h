// Starting Brenvik when the user logs in to the desktop. Linux: the desktop
// entry in the user's autostart folder (~/.config/autostart). Windows: the
// value "Brenvik" in HKCU\Software\Microsoft\Windows\CurrentVersion\Run; the
// installer's entry for all users (the same value under HKLM) counts as on,
// and with it in place no second, per-user entry is written.
#pragma once

#include <filesystem>
#include <optional>

namespace brenvik::platform::autostart {

// Whether Brenvik starts at log-in for this user.
bool is_enabled();

// Turns the start at log-in on or off. Throws std::system_error on failure;
// what() names what could not be done.
void set_enabled(bool enabled);

// Tests give the autostart folder (Linux) of their own, or on Windows a key
// under HKCU that stands for the user's Run key (its sibling "<key>.machine"
// stands for the machine's); nullopt returns to the user's own.
void override_location(std::optional<std::filesystem::path> location);

}  // namespace brenvik::platform::autostart
