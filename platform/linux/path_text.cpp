/*
 * Gives the path's native bytes as text, with no conversion.
 */
#include "platform/path_text.h"

namespace brenvik::platform {

std::string path_text(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace brenvik::platform
