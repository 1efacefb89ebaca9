// A GUI-subsystem program starts without a console: GetStdHandle gives no
// handle and the CRT's descriptors 0-2 are not open, so the configuration
// store's notices on stdout would fail, or go into a file that took the
// descriptor. Each missing one is pointed at NUL, where writes are harmless
// (descriptor, FILE stream and the process's standard handle alike);
// a stream a parent handed over (a redirected stdout, a pipe) stays as it is.
#include "platform/std_streams.h"

#include "platform/windows/win32.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>

namespace brenvik::platform {
namespace {

bool has_handle(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The CRT may have no usable descriptor although the process has a handle,
// or the reverse: it marks a missing stream with -2.
bool descriptor_usable(int fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    return handle != -1 && handle != -2;
}

// Puts the null device under descriptor `fd` and the process's standard
// handle `which`, unless both are there already.
void open_on_null(int fd, DWORD which, bool input) {
    if (has_handle(which) && descriptor_usable(fd)) {
        return;
    }
    const HANDLE null_device = ::CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        return;
    }
    const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(null_device), input ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) {
        ::CloseHandle(null_device);
        return;
    }
    if (opened != fd) {
        ::_dup2(opened, fd);
        ::_close(opened);
    }
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

}  // namespace

void ensure_standard_streams() {
    // In order, so that a descriptor opened for one never lands on a later one.
    open_on_null(0, STD_INPUT_HANDLE, true);
    open_on_null(1, STD_OUTPUT_HANDLE, false);
    open_on_null(2, STD_ERROR_HANDLE, false);
}

}  // namespace brenvik::platform
