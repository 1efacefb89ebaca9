// Opening a C stream by path, for the files the program writes itself (the
// daily log, a downloaded installer). The path's native form reaches the
// system, so a name outside the narrow code page works on Windows too.
#pragma once

#include <cstdio>
#include <filesystem>

namespace brenvik::platform {

// std::fopen with the same modes ("ab", "wb", ...); nullptr with errno set
// when the file cannot be opened.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

}  // namespace brenvik::platform
