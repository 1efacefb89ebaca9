/*
 * Hands the path unchanged to win32::path_text and returns its text as is.
 */
#include "platform/path_text.h"

#include "platform/windows/win32.h"

namespace brenvik::platform {

std::string path_text(const std::filesystem::path& path) {
    return win32::path_text(path);
}

}  // namespace brenvik::platform
