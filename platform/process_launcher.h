// Starting a program without waiting for it.
#pragma once

#include <filesystem>
#include <string>

namespace brenvik::platform {

// Starts `program` detached, with no arguments. Throws std::system_error
// when it cannot be started.
void start_detached(const std::filesystem::path& program);

}  // namespace brenvik::platform
