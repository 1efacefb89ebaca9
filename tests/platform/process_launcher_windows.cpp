// Starting the installer on Windows: the contract's probe is a copy of this
// executable that, finding BRENVIK_TEST_LAUNCH_MARKER in its environment,
// reports and ends.
#include "platform/process_launcher.h"
#include "platform/windows/win32.h"
#include "tests/platform/process_launcher_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A copy of this executable beside it, where the libraries it needs are
// found, under a name with a space and a non-ASCII letter; this process
// holds an inheritable event, as a careless CreateFile in the program might
// leave a handle.
class SelfCopyProbe final : public LaunchProbe {
public:
    explicit SelfCopyProbe(const TempDir& dir)
        : program_(std::filesystem::path(self_path()).parent_path() /
                   (L"Brenvik Setup \u00e9 " + std::to_wstring(::GetCurrentProcessId()) + L".exe")),
          marker_(dir / "marker") {
        ::CopyFileW(self_path().c_str(), program_.c_str(), FALSE);
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        event_.reset(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
        marker_variable_.emplace(L"BRENVIK_TEST_LAUNCH_MARKER", marker_.native());
        handle_variable_.emplace(L"BRENVIK_TEST_LAUNCH_HANDLE",
                                 std::to_wstring(reinterpret_cast<std::uintptr_t>(event_.get())));
    }
    ~SelfCopyProbe() override {
        for (int i = 0; i < 100 && !::DeleteFileW(program_.c_str()); ++i) {
            ::Sleep(20);  // until the started copy has ended
        }
    }
    std::filesystem::path program() const override { return program_; }
    std::optional<LaunchReport> wait_for_report() override {
        if (!event_ || !wait_for_file(marker_)) {
            return std::nullopt;
        }
        LaunchReport report;
        report.raw = read_file(marker_);
        if (report.raw.rfind("args=", 0) == 0) {
            report.arguments = std::stoi(report.raw.substr(5));
        }
        report.had_our_handle = ::WaitForSingleObject(event_.get(), 0) != static_cast<DWORD>(WAIT_TIMEOUT);
        return report;
    }

private:
    std::filesystem::path program_;
    std::filesystem::path marker_;
    unique_handle event_;
    std::optional<ScopedEnvironment> marker_variable_;
    std::optional<ScopedEnvironment> handle_variable_;
};

}  // namespace

std::unique_ptr<LaunchProbe> make_launch_probe(const TempDir& dir) {
    return std::make_unique<SelfCopyProbe>(dir);
}

std::vector<std::filesystem::path> unstartable_programs(const TempDir& dir) {
    write_file(dir / "not-a-program.exe", "MZ but nothing more");
    return {dir / "missing.exe", dir / "not-a-program.exe"};
}

}  // namespace brenvik::testing
