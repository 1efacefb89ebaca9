// The access list a machine-wide data folder gets when Brenvik makes it: every
// account of the machine may change what is in it.
#pragma once

#include "platform/windows/win32.h"

#include <memory>

namespace brenvik::platform::win32 {

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using local_acl = std::unique_ptr<ACL, LocalFreeDeleter>;

// `current` (which may be null) with one entry more: BUILTIN\Users allowed
// Modify (read, write, run, delete) on the folder and, inherited, on all it
// will hold. Nothing when the list cannot be built.
local_acl with_users_modify(PACL current);

}  // namespace brenvik::platform::win32
