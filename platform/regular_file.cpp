// What both systems' RegularFile shares: the error for a path that names
// something other than a regular file (a folder, a device, a pipe), and
// reading a whole file within a bound.
#include "platform/regular_file.h"

#include "platform/path_text.h"

#include <string>

namespace brenvik::platform {
namespace {

class RegularFileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "regular_file"; }
    std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file_error() {
    static const RegularFileCategory category;
    return {1, category};
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    RegularFile file = RegularFile::open(path);
    const auto too_large = [&path] {
        throw std::system_error(std::make_error_code(std::errc::file_too_large), path_text(path));
    };
    if (file.size() > max_bytes) {
        too_large();
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_bytes) {
                too_large();
            }
            // Room to notice a file that grew since it was opened.
            bytes.resize(bytes.size() + 4096);
        }
        const std::size_t got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got == 0) {
            break;
        }
        filled += got;
    }
    bytes.resize(filled);
    if (bytes.size() > max_bytes) {
        too_large();
    }
    return bytes;
}

}  // namespace brenvik::platform
