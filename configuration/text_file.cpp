#include "configuration/text_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace brenvik {
namespace {

std::string describe(int error) {
    return std::generic_category().message(error);
}

}  // namespace

TextFileRead read_text_file(const std::filesystem::path& path) {
    TextFileRead result;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        result.outcome = TextFileRead::Outcome::absent;
        return result;
    }
    if (ec) {
        result.error = ec.message();
        return result;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        result.error = describe(errno);
        return result;
    }
    char buffer[16384];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        result.bytes.append(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(file.get())) {
                result.error = describe(errno);
                result.bytes.clear();
                return result;
            }
            break;
        }
    }
    result.outcome = TextFileRead::Outcome::read;
    return result;
}

}  // namespace brenvik
