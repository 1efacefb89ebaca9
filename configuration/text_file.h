// Reading a whole settings file, telling "absent" apart from other failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brenvik {

// Settings files are small (the logo takes most of config.json); anything
// larger is not one and is refused before it is read.
inline constexpr std::uint64_t MAX_SETTINGS_FILE_SIZE = 8 * 1024 * 1024;

struct TextFileRead {
    enum class Outcome { read, absent, failed };
    Outcome outcome = Outcome::failed;
    std::string bytes;  // the content, when read
    std::string error;  // the system's description, when failed
};

// Reads regular files only: a FIFO, a device or a folder in the file's place
// fails at once ("not a regular file") instead of blocking or streaming.
TextFileRead read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes = MAX_SETTINGS_FILE_SIZE);

}  // namespace brenvik
