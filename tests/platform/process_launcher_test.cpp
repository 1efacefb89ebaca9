// Starting the installer on every system: detached, without arguments,
// without our descriptors or handles; a program that cannot start is an
// error naming it.
#include "platform/process_launcher.h"
#include "tests/platform/process_launcher_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace brenvik::testing {
namespace {

TEST(ProcessLauncher, starts_the_program_without_arguments_and_without_our_handles) {
    TempDir dir;
    const auto probe = make_launch_probe(dir);
    platform::start_detached(probe->program());
    const auto report = probe->wait_for_report();
    ASSERT_TRUE(report) << "the program did not report";
    EXPECT_EQ(report->arguments, 0) << report->raw;
    EXPECT_FALSE(report->had_our_handle) << "the started program could use one of ours: " << report->raw;
}

TEST(ProcessLauncher, reports_a_program_that_cannot_be_started) {
    TempDir dir;
    const auto programs = unstartable_programs(dir);
    ASSERT_FALSE(programs.empty());
    for (const auto& path : programs) {
        try {
            platform::start_detached(path);
            ADD_FAILURE() << "started " << path.filename().string();
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot start "), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace brenvik::testing
