#include "platform/regular_file.h"

#include <string>

// The error both systems' RegularFile reports for a path that names
// something other than a regular file (a folder, a device, a pipe).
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

}  // namespace brenvik::platform
