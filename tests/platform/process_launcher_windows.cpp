// Starting the installer on Windows: detached, without arguments, without our
// handles. The started program is a copy of this executable that, finding
// BRENVIK_TEST_LAUNCH_MARKER in its environment, reports and ends.
#include "platform/process_launcher.h"
#include "platform/windows/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace brenvik::testing {
namespace {

using platform::win32::unique_handle;

// In the started copy: "args=<n>" into the marker; it also sets the event
// whose handle value the parent put in the environment, which works only
// where the handle was inherited.
[[maybe_unused]] const bool launched = [] {
    const wchar_t* marker = ::_wgetenv(L"BRENVIK_TEST_LAUNCH_MARKER");
    if (marker == nullptr || *marker == L'\0') {
        return false;
    }
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    ::LocalFree(args);
    const wchar_t* handle_text = ::_wgetenv(L"BRENVIK_TEST_LAUNCH_HANDLE");
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(handle_text, nullptr, 10)));
    ::SetEvent(handle);
    const std::string report = "args=" + std::to_string(count - 1) + "\n";
    const std::wstring partial = std::wstring(marker) + L".part";
    if (std::FILE* out = ::_wfopen(partial.c_str(), L"wb")) {
        std::fwrite(report.data(), 1, report.size(), out);
        std::fclose(out);
        ::MoveFileExW(partial.c_str(), marker, MOVEFILE_REPLACE_EXISTING);
    }
    ::ExitProcess(0);
}();

class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::_wputenv_s(name, value.c_str());
    }
    ~ScopedEnvironment() { ::_wputenv_s(name_, L""); }

private:
    const wchar_t* name_;
};

bool wait_for_file(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path) && !read_file(path).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ProcessLauncherWindows, starts_the_program_without_arguments_and_without_our_handles) {
    TempDir dir;
    // Beside this executable, where the libraries it needs are found.
    const auto program = std::filesystem::path(self_path()).parent_path() /
                         (L"Brenvik Setup \u00e9 " + std::to_wstring(::GetCurrentProcessId()) + L".exe");
    ASSERT_TRUE(::CopyFileW(self_path().c_str(), program.c_str(), FALSE));
    struct RemoveAfter {
        std::filesystem::path path;
        ~RemoveAfter() {
            for (int i = 0; i < 100 && !::DeleteFileW(path.c_str()); ++i) {
                ::Sleep(20);  // until the started copy has ended
            }
        }
    } remove_after{program};
    const auto marker = dir / "marker";
    // An inheritable handle, as a careless CreateFile in the program might leave.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    unique_handle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    ScopedEnvironment marker_variable(L"BRENVIK_TEST_LAUNCH_MARKER", marker.native());
    ScopedEnvironment handle_variable(L"BRENVIK_TEST_LAUNCH_HANDLE",
                                      std::to_wstring(reinterpret_cast<std::uintptr_t>(event.get())));

    platform::start_detached(program);

    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_file(marker), "args=0\n");
    EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the started program could use one of our handles";
}

TEST(ProcessLauncherWindows, reports_a_program_that_cannot_be_started) {
    TempDir dir;
    write_file(dir / "not-a-program.exe", "MZ but nothing more");
    for (const auto& path : {dir / "missing.exe", dir / "not-a-program.exe"}) {
        try {
            platform::start_detached(path);
            ADD_FAILURE() << "started " << platform::win32::path_text(path);
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot start "), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace brenvik::testing
