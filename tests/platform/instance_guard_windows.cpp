// The Windows single-instance guard across real processes: the guard is held
// by a helper process of this executable and probed from another. One test
// only takes the name, since it is machine-wide and parallel tests would
// share it.
#include "platform/data_folders.h"
#include "platform/instance_guard.h"
#include "platform/windows/mutex_outcome.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>

namespace brenvik::testing {
namespace {

using platform::win32::unique_handle;

constexpr int ONLY_INSTANCE = 10;
constexpr int ANOTHER_RUNS = 11;

constexpr wchar_t guard_name[] = L"Global\\BrenvikMutex";

void hold_until_killed(const std::wstring& event_name) {
    unique_handle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str()));
    ::SetEvent(ready.get());
    ::Sleep(INFINITE);
}

// hold-guard <event>: takes the guard, signals the event, waits to be killed.
// squat-denied <event>: makes the guard's name with a DACL that lets nobody
// open it (as another account's copy looks from here), then the same.
// probe-guard <folder>: reports whether the guard could be taken.
const ChildModes modes([](const std::wstring& mode, const std::wstring& argument) -> std::optional<int> {
    if (mode == L"hold-guard") {
        const bool only = platform::acquire_instance_guard(std::filesystem::path(L"C:\\holder-data")).only_instance;
        hold_until_killed(argument);
        return only ? 0 : 1;
    }
    if (mode == L"squat-denied") {
        PSECURITY_DESCRIPTOR nobody = nullptr;
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &nobody, nullptr);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nobody, FALSE};
        const HANDLE squatted = ::CreateMutexW(&attributes, FALSE, guard_name);
        hold_until_killed(argument);
        return squatted != nullptr ? 0 : 1;
    }
    if (mode == L"probe-guard") {
        return platform::acquire_instance_guard(std::filesystem::path(argument)).only_instance ? ONLY_INSTANCE
                                                                                               : ANOTHER_RUNS;
    }
    return std::nullopt;
});

std::optional<DWORD> probe(const std::wstring& folder) {
    return wait_exit(start_self(L"probe-guard", folder));
}

// Starts `mode` in a child and returns it once it holds the name.
unique_handle start_holder(const std::wstring& mode) {
    static int count = 0;
    const std::wstring event_name =
        L"brenvik-test-guard-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
    unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    unique_handle holder = start_self(mode, event_name);
    EXPECT_EQ(::WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0) << "the holder did not start";
    return holder;
}

// The access the DACL of `object` allows the well-known `sid`, and how many
// entries it has in all; nothing when the DACL cannot be read.
struct Allowed {
    DWORD mask = 0;
    DWORD entries = 0;
};

std::optional<Allowed> allowed_to(HANDLE object, WELL_KNOWN_SID_TYPE sid) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    BYTE wanted[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof wanted;
    ::CreateWellKnownSid(sid, nullptr, wanted, &size);
    Allowed allowed;
    allowed.entries = dacl != nullptr ? dacl->AceCount : 0;
    for (DWORD i = 0; i < allowed.entries; ++i) {
        ACE_HEADER* header = nullptr;
        if (::GetAce(dacl, i, reinterpret_cast<void**>(&header)) && header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            if (::EqualSid(&ace->SidStart, wanted)) {
                allowed.mask |= ace->Mask;
            }
        }
    }
    ::LocalFree(descriptor);
    return allowed;
}

// What the mutex's creation says: the name there already, or there and
// closed to this account (another account's copy, made with its own
// security), is another instance; any other failure is no guard at all.
TEST(InstanceGuardWindows, access_denied_counts_as_another_instance_and_other_failures_as_none) {
    struct Case {
        bool opened;
        DWORD error;
        bool only_instance;
        bool unavailable;
    };
    const Case cases[] = {
        {true, ERROR_SUCCESS, true, false},         {true, ERROR_ALREADY_EXISTS, false, false},
        {false, ERROR_ACCESS_DENIED, false, false}, {false, ERROR_INVALID_HANDLE, true, true},
        {false, ERROR_PATH_NOT_FOUND, true, true},  {false, ERROR_NOT_ENOUGH_MEMORY, true, true},
    };
    for (const Case& c : cases) {
        const auto outcome = platform::win32::mutex_outcome(c.opened, c.error);
        EXPECT_EQ(outcome.only_instance, c.only_instance) << c.opened << " " << c.error;
        EXPECT_EQ(!outcome.unavailable.empty(), c.unavailable) << c.opened << " " << c.error << outcome.unavailable;
    }
    EXPECT_EQ(
        platform::win32::mutex_outcome(false, ERROR_INVALID_HANDLE).unavailable.rfind("Global\\BrenvikMutex: ", 0), 0u);
}

TEST(InstanceGuardWindows, a_second_process_gives_way_whatever_its_data_folder_and_the_name_frees_at_exit) {
    ASSERT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ONLY_INSTANCE)) << "another Brenvik holds the mutex";

    unique_handle holder = start_holder(L"hold-guard");
    // Another program (the installer) finds the running instance by this name.
    unique_handle found(::OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, guard_name));
    ASSERT_TRUE(found);
    // Every session may open it to wait on it, and no more: Everyone gets
    // SYNCHRONIZE and MUTEX_MODIFY_STATE, nobody a right to its security.
    const auto everyone = allowed_to(found.get(), WinWorldSid);
    ASSERT_TRUE(everyone) << "the mutex's DACL could not be read";
    EXPECT_EQ(everyone->mask, DWORD{SYNCHRONIZE | MUTEX_MODIFY_STATE});
    EXPECT_EQ(everyone->entries, 1u);
    found.reset();

    // The name is machine-wide: another data folder does not make another guard.
    EXPECT_EQ(probe(L"C:\\holder-data"), std::optional<DWORD>(ANOTHER_RUNS));
    EXPECT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ANOTHER_RUNS));

    // Killed without any clean-up: the system frees the name.
    ::TerminateProcess(holder.get(), 9);
    ASSERT_TRUE(wait_exit(holder));
    EXPECT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ONLY_INSTANCE));

    // A name this account may not open is held by someone else (another
    // account's copy made with its own security): another instance runs.
    unique_handle squatter = start_holder(L"squat-denied");
    unique_handle denied(::OpenMutexW(SYNCHRONIZE, FALSE, guard_name));
    const DWORD open_error = ::GetLastError();
    if (denied || open_error != ERROR_ACCESS_DENIED) {
        // Wine grants its one account any open: the rule is then covered by
        // the case above alone. The rest of this test has run all the same.
        ::TerminateProcess(squatter.get(), 9);
        std::printf(
            "note: this system let its own account open a mutex whose DACL grants nothing (error %lu); "
            "a real access-denied open was not made here\n",
            static_cast<unsigned long>(open_error));
        return;
    }
    EXPECT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ANOTHER_RUNS));
    ::TerminateProcess(squatter.get(), 9);
    ASSERT_TRUE(wait_exit(squatter));
    EXPECT_EQ(probe(L"C:\\probe-data"), std::optional<DWORD>(ONLY_INSTANCE));
}

}  // namespace
}  // namespace brenvik::testing
