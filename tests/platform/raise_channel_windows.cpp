// The Windows raise door's raw client: the named pipe opened for writing.
#include "platform/raise_channel.h"
#include "platform/windows/win32.h"
#include "tests/platform/raise_channel_cases.h"

#include <gtest/gtest.h>

namespace brenvik::testing {
namespace {

// Tries up to 50 times, because an instance of the pipe may be busy with another client. Each wait
// lasts at most 100 ms, so a busy door is given about 5 seconds. If it stays shut, the failure is
// recorded here and callers only have to check for INVALID_HANDLE_VALUE.
HANDLE open_door(const std::filesystem::path& data_folder) {
    const std::wstring name = L"\\\\.\\pipe\\" + platform::win32::to_wide(platform::raise_channel_name(data_folder));
    for (int tries = 0; tries < 50; ++tries) {
        HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
        ::WaitNamedPipeW(name.c_str(), 100);
    }
    ADD_FAILURE() << "the door did not open: " << ::GetLastError();
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void send_raw(const std::filesystem::path& data_folder, const std::string& bytes) {
    HANDLE pipe = open_door(data_folder);
    if (pipe == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(pipe);
}

std::shared_ptr<void> hold_silent_client(const std::filesystem::path& data_folder) {
    HANDLE pipe = open_door(data_folder);
    // The deleter runs although the pointer is null, so dropping the last copy hangs up. It skips
    // a handle that never opened.
    return std::shared_ptr<void>(nullptr, [pipe](void*) {
        if (pipe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(pipe);
        }
    });
}

}  // namespace brenvik::testing
