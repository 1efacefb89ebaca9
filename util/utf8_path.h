// UTF-8 text to and from std::filesystem::path. Configuration values,
// notification elements and log lines are UTF-8; a path made from a plain
// std::string would read the bytes in the system's narrow encoding instead,
// which on Windows is not UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

std::filesystem::path to_path(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace brenvik
