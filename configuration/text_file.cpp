/*
 * Turns the exceptions of the platform's file reader into a result value, so callers branch on the
 * outcome instead of catching system errors and memory shortage themselves.
 */
#include "configuration/text_file.h"

#include "platform/regular_file.h"

#include <system_error>

namespace brenvik {
namespace {

// Whole multiples are shortened: 8388608 gives "8 MiB", while 1500000 gives "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

TextFileRead read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // The outcome starts as failed, so the branches below that set only an error text need not set
    // it.
    TextFileRead result;
    try {
        result.bytes = platform::read_regular_file(path, max_bytes);
        result.outcome = TextFileRead::Outcome::read;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) {
            result.outcome = TextFileRead::Outcome::absent;
        } else if (e.code() == std::errc::file_too_large) {
            result.error = "the file is larger than " + size_text(max_bytes);
        } else {
            result.error = e.code().message();
        }
    } catch (const std::bad_alloc&) {
        result.error = "not enough memory to read the file";
    }
    return result;
}

}  // namespace brenvik
