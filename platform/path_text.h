// A path as UTF-8 text, for messages: the system's own name on Linux, the
// wide name converted on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace brenvik::platform {

std::string path_text(const std::filesystem::path& path);

}  // namespace brenvik::platform
