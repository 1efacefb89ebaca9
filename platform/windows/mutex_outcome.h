// What the creation of the guard's mutex says about other instances.
#pragma once

#include "platform/instance_guard.h"
#include "platform/windows/win32.h"

namespace brenvik::platform::win32 {

// `opened`: whether CreateMutexExW returned a handle; `error`: GetLastError()
// right after it. The name already there (ERROR_ALREADY_EXISTS), or there
// and closed to this account (ERROR_ACCESS_DENIED: another account's copy
// made it with its own security), means another instance runs; any other
// failure leaves no guard and the process counts as the only instance.
InstanceGuard mutex_outcome(bool opened, DWORD error);

}  // namespace brenvik::platform::win32
