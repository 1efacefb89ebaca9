// Reading a whole settings file, telling "absent" apart from other failures.
#pragma once

#include <filesystem>
#include <string>

namespace brenvik {

struct TextFileRead {
    enum class Outcome { read, absent, failed };
    Outcome outcome = Outcome::failed;
    std::string bytes;  // the content, when read
    std::string error;  // the system's description, when failed
};

TextFileRead read_text_file(const std::filesystem::path& path);

}  // namespace brenvik
