// A file's bytes as a base64 data URL, and MIME types by extension.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace brenvik {

class FileNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "data:" + MIME type + ";base64," + the file's bytes in base64. Throws
// FileNotFoundError("File not found: " + path) when nothing exists there, and
// std::runtime_error with the reading error for a file that cannot be read.
std::string file_to_base64_url(const std::string& file_path);

// The MIME type guessed from the file name's extension, or nothing.
std::optional<std::string> guess_mime_type(const std::string& file_name);

}  // namespace brenvik
