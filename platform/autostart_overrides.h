// The tests' stand-ins for the start at log-in's location and program
// (override_location, override_program), kept once for both systems.
#pragma once

#include <filesystem>
#include <optional>

namespace brenvik::platform::autostart {

// The location tests gave, or nothing for the user's own.
std::optional<std::filesystem::path> overridden_location();

// The program tests gave, or nothing for the running program.
std::optional<std::filesystem::path> overridden_program();

}  // namespace brenvik::platform::autostart
