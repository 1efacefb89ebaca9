// The single-instance guard: held until the process ends, freed by the system.
#pragma once

#include <filesystem>

namespace brenvik::platform {

// Takes the guard (Linux: named after `data_folder`; Windows: the machine-wide
// mutex "Global\BrenvikMutex", whatever the folder). Returns false when another
// process holds it. When the guard cannot be created at all the process
// counts as the only instance.
bool acquire_instance_guard(const std::filesystem::path& data_folder);

}  // namespace brenvik::platform
