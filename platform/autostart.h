// Starting Brenvik when the user logs in to the desktop. Linux: the desktop
// entry in the user's autostart folder (~/.config/autostart). Windows: the
// value "Brenvik" in HKCU\Software\Microsoft\Windows\CurrentVersion\Run; the
// installer's entry for all users (the same value under HKLM) counts as on,
// and with it in place no second, per-user entry is written.
#pragma once

#include <filesystem>
#include <optional>

namespace brenvik::platform::autostart {

// Whether Brenvik starts at log-in for this user: an entry is there and it
// starts this very program (an entry naming another program is off).
bool is_enabled();

// Turns the start at log-in on or off. Throws std::system_error on failure;
// what() names what could not be done. On Linux a program path that a
// desktop entry cannot hold (not UTF-8, a control character, a %) is refused
// before anything is written, and a link in the entry's place is replaced by
// the entry, never written through.
void set_enabled(bool enabled);

// Tests give the autostart folder (Linux) of their own, or on Windows a key
// under HKCU that stands for the user's Run key (its sibling "<key>.machine"
// stands for the machine's); nullopt returns to the user's own.
void override_location(std::optional<std::filesystem::path> location);

// Tests name the program the entry starts and counts as this one in place of
// the running program; nullopt returns to the running program.
void override_program(std::optional<std::filesystem::path> program);

}  // namespace brenvik::platform::autostart
