#include "platform/memory_hints.h"

#include <sys/mman.h>

#include <cstdint>

namespace brenvik::platform {

void advise_large_fill(void* data, std::size_t size) noexcept {
    // Transparent huge pages cover whole 2 MiB units: only the aligned part
    // inside the buffer is advised, so no memory beyond it is claimed.
    constexpr std::uintptr_t unit = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + unit - 1) & ~(unit - 1);
    const std::uintptr_t last = (begin + size) & ~(unit - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace brenvik::platform
