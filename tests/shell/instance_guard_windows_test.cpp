// The Windows single-instance guard across real processes: the guard is held
// by a helper process of this executable and probed from another. One test
// only, since the name is machine-wide and parallel tests would share it.
#include "platform/data_folders.h"
#include "platform/instance_guard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brenvik::testing {
namespace {

using platform::win32::unique_handle;

constexpr int ONLY_INSTANCE = 10;
constexpr int ANOTHER_RUNS = 11;

// hold-guard <event>: takes the guard, signals the event, waits to be killed.
// probe-guard <folder>: reports whether the guard could be taken.
const ChildModes modes([](const std::wstring& mode, const std::wstring& argument) -> std::optional<int> {
    if (mode == L"hold-guard") {
        const bool only = platform::acquire_instance_guard(std::filesystem::path(L"C:\\holder-data"));
        unique_handle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argument.c_str()));
        ::SetEvent(ready.get());
        ::Sleep(INFINITE);
        return only ? 0 : 1;
    }
    if (mode == L"probe-guard") {
        return platform::acquire_instance_guard(std::filesystem::path(argument)) ? ONLY_INSTANCE : ANOTHER_RUNS;
    }
    return std::nullopt;
});

std::optional<DWORD> probe(const std::wstring& folder) {
    return wait_exit(start_self(L"probe-guard", folder));
}

TEST(InstanceGuardWindows, a_second_process_gives_way_whatever_its_data_folder_and_the_name_frees_at_exit) {
    ASSERT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ONLY_INSTANCE)) << "another Brenvik holds the mutex";

    const std::wstring event_name = L"brenvik-test-guard-" + std::to_wstring(::GetCurrentProcessId());
    unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    unique_handle holder = start_self(L"hold-guard", event_name);
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

    // Another program (the installer) finds the running instance by this name.
    EXPECT_TRUE(unique_handle(::OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\BrenvikMutex")));
    // The name is machine-wide: another data folder does not make another guard.
    EXPECT_EQ(probe(L"C:\\holder-data"), std::optional<DWORD>(ANOTHER_RUNS));
    EXPECT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ANOTHER_RUNS));

    // Killed without any clean-up: the system frees the name.
    ::TerminateProcess(holder.get(), 9);
    ASSERT_TRUE(wait_exit(holder));
    EXPECT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ONLY_INSTANCE));
}

}  // namespace
}  // namespace brenvik::testing
