// An X server of the most common laptop screen among Brenvik's users (1366 by
// 768) for the tests that show the real window on xcb: one Xvfb per process,
// started before the application; without Xvfb the tests skip.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <QSize>

#include <string>

namespace brenvik::testing {

inline constexpr QSize kLaptopScreen(1366, 768);

class XvfbDisplay : public ::testing::Environment {
public:
    // Why the tests cannot run, or empty.
    static std::string& skip_reason();

    void SetUp() override;
    void TearDown() override;

private:
    pid_t pid_ = -1;
};

// Starts `argv` (a program looked up on PATH) with its output discarded;
// -1 when it cannot be started.
pid_t spawn_quiet(const char* const argv[]);

}  // namespace brenvik::testing
