// Hints to the system about how a large block of memory will be used.
#pragma once

#include <cstddef>

namespace brenvik::platform {

// Asks for large pages behind a buffer of many megabytes that is about to be
// filled front to back once: far fewer page faults than with small pages.
// Only a hint; nothing changes when the system declines it.
void advise_large_fill(void* data, std::size_t size) noexcept;

}  // namespace brenvik::platform
