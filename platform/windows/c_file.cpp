#include "platform/c_file.h"

#include "platform/windows/win32.h"

#include <cstring>
#include <string>

namespace brenvik::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    // The modes are ASCII, so widening byte by byte is exact.
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    // The extended form past MAX_PATH, as for every other file call.
    return _wfopen(win32::system_name(path).c_str(), wide_mode.c_str());
}

}  // namespace brenvik::platform
