#include "platform/c_file.h"

#include <cstring>
#include <string>

namespace brenvik::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    // The modes are ASCII, so widening byte by byte is exact.
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

}  // namespace brenvik::platform
