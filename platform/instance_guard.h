// The single-instance guard: held until the process ends, freed by the system
// (even after a crash).
#pragma once

#include <filesystem>
#include <string>

namespace brenvik::platform {

struct InstanceGuard {
    // False when another process holds the guard.
    bool only_instance = true;
    // Why no guard could be taken at all, empty when one was (or another
    // process holds it). The process then counts as the only instance.
    std::string unavailable;
};

// Takes the guard for the program's data folder (the folder of config.json).
// Linux: an exclusive lock (flock) on "instance.lock" in that folder; it
// holds across users, network and mount namespaces that share the folder.
// Windows: the machine-wide mutex "Global\BrenvikMutex", whatever the folder.
InstanceGuard acquire_instance_guard(const std::filesystem::path& data_folder);

}  // namespace brenvik::platform
