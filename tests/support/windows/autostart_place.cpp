// The Windows place of the start at log-in: a scratch key under HKCU that
// stands for the user's Run key, its sibling "<key>.machine" for the
// machine's.
#include "tests/support/autostart_place.h"

#include "platform/autostart.h"
#include "platform/windows/win32.h"
#include "tests/support/windows_scratch_registry.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brenvik::testing {
namespace {

namespace autostart = platform::autostart;

const wchar_t* const real_run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKeys final : public AutostartPlace {
public:
    RunKeys() : real_before_(ScratchRegistryKey::read(real_run_key)) {
        autostart::override_location(std::filesystem::path(key_.run()));
    }
    ~RunKeys() override {
        autostart::override_location(std::nullopt);
        // No case reaches the user's own Run key.
        EXPECT_EQ(ScratchRegistryKey::read(real_run_key), real_before_);
    }

    std::optional<std::string> entry() const override {
        const auto value = ScratchRegistryKey::read(key_.run());
        if (!value) {
            return std::nullopt;
        }
        return platform::win32::to_utf8(*value);
    }
    // The quoted full path of this program.
    std::string entry_for_this_program() const override {
        return platform::win32::to_utf8(L"\"" + self_path() + L"\"");
    }
    void put_foreign_entry() override { ScratchRegistryKey::write(key_.run(), L"\"C:\\Other\\brenvik.exe\""); }
    // The machine's Run key gets no second entry.
    std::string anything_beside_the_entry() const override {
        const auto machine = ScratchRegistryKey::read(key_.machine_run());
        return machine ? "the machine's Run key holds " + platform::win32::to_utf8(*machine) : "";
    }

private:
    ScratchRegistryKey key_;
    std::optional<std::wstring> real_before_;
};

}  // namespace

std::unique_ptr<AutostartPlace> make_autostart_place() {
    return std::make_unique<RunKeys>();
}

}  // namespace brenvik::testing
