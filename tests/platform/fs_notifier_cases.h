// What the notifier's contract (fs_notifier_test.cpp) needs from each
// system: the names that cannot be watched and a second name for a folder
// (fs_notifier_linux.cpp, fs_notifier_windows.cpp, which also hold the cases
// built on one kernel's own limits).
#pragma once

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <vector>

namespace brenvik::testing {

// Paths in `dir` that start() must refuse with std::system_error; the
// table makes what it names.
std::vector<std::filesystem::path> unwatchable_paths(const TempDir& dir);

// Another name for `folder` that the system resolves to the same folder.
std::filesystem::path other_name_of_folder(const std::filesystem::path& folder);

}  // namespace brenvik::testing
