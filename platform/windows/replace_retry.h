// How long a whole-file replace on Windows (platform/file_replace.h) goes on
// retrying the move while a reader holds the target without FILE_SHARE_DELETE,
// and an open of a regular file (platform/regular_file.h) while another
// program holds it without sharing it for reading. Windows only; tests
// shorten it so that a failure that outlasts it is quick.
#pragma once

#include <chrono>

namespace brenvik::platform {

inline constexpr std::chrono::milliseconds DEFAULT_REPLACE_RETRY_BUDGET{2000};

std::chrono::milliseconds replace_retry_budget();
void set_replace_retry_budget(std::chrono::milliseconds budget);

}  // namespace brenvik::platform
