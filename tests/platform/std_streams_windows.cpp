// A GUI program started without standard handles (from Explorer, a service or
// the installer): after ensure_standard_streams the CRT streams write to NUL,
// files never take descriptors 0-2, and handed-over streams stay.
#include "platform/std_streams.h"
#include "platform/windows/win32.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <io.h>
#include <cstdio>
#include <string>

namespace brenvik::testing {
namespace {

using platform::win32::unique_handle;

constexpr int STREAMS_OK = 20;

// streams <file>: the check inside a child started with or without handles.
const ChildModes modes([](const std::wstring& mode, const std::wstring& argument) -> std::optional<int> {
    if (mode != L"streams") {
        return std::nullopt;
    }
    platform::ensure_standard_streams();
    const bool written = std::printf("kept\n") >= 0 && std::fflush(stdout) == 0 && std::fprintf(stderr, "err\n") >= 0;
    std::FILE* file = ::_wfopen(argument.c_str(), L"wb");
    const bool file_apart = file != nullptr && ::_fileno(file) > 2;
    if (file != nullptr) {
        std::fclose(file);
    }
    const bool handles =
        ::GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && ::GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
    // Otherwise 100 plus one bit per check that held, to tell which failed.
    return written && file_apart && handles ? STREAMS_OK : 100 + written * 1 + file_apart * 2 + handles * 4;
});

// Starts the child with the given standard handles (null: none at all).
unique_handle start_streams_child(HANDLE out, const std::wstring& file) {
    std::wstring command = L"\"" + self_path() + L"\" --brenvik-child streams \"" + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, out != nullptr, DETACHED_PROCESS, nullptr, nullptr,
                          &startup, &info)) {
        platform::win32::throw_last_error("CreateProcessW");
    }
    ::CloseHandle(info.hThread);
    return unique_handle(info.hProcess);
}

std::wstring scratch_file(const wchar_t* name) {
    wchar_t folder[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder) + name + std::to_wstring(::GetCurrentProcessId());
}

TEST(StdStreamsWindows, a_process_without_standard_handles_writes_to_nul_and_keeps_files_apart) {
    const std::wstring file = scratch_file(L"brenvik-streams-");
    unique_handle child = start_streams_child(nullptr, file);
    EXPECT_EQ(wait_exit(child), std::optional<DWORD>(STREAMS_OK));
    ::DeleteFileW(file.c_str());
}

TEST(StdStreamsWindows, a_standard_output_handed_over_stays_in_place) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    unique_handle reader(read_end);
    unique_handle writer(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const std::wstring file = scratch_file(L"brenvik-streams-kept-");
    unique_handle child = start_streams_child(write_end, file);
    writer.reset();
    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        output.append(buffer, got);
    }
    EXPECT_EQ(wait_exit(child), std::optional<DWORD>(STREAMS_OK));
    EXPECT_EQ(output.substr(0, 4), "kept");
    ::DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace brenvik::testing
