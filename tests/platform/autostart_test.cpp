// The start at log-in on every system: on writes the entry that starts this
// program, off removes it, an entry of another program is off and turning it
// on replaces that entry.
#include "platform/autostart.h"
#include "tests/support/autostart_place.h"

#include <gtest/gtest.h>

namespace brenvik::testing {
namespace {

namespace autostart = platform::autostart;

class AutostartContract : public ::testing::Test {
protected:
    void TearDown() override { autostart::override_program(std::nullopt); }
    std::unique_ptr<AutostartPlace> place_ = make_autostart_place();
};

TEST_F(AutostartContract, on_writes_the_entry_for_this_program_and_off_removes_it) {
    EXPECT_FALSE(autostart::is_enabled());
    autostart::set_enabled(true);
    EXPECT_TRUE(autostart::is_enabled());
    EXPECT_EQ(place_->entry(), place_->entry_for_this_program());
    EXPECT_EQ(place_->entry_problems(), "");
    // On again writes the same entry, and nothing beside it.
    autostart::set_enabled(true);
    EXPECT_TRUE(autostart::is_enabled());
    EXPECT_EQ(place_->entry(), place_->entry_for_this_program());
    EXPECT_EQ(place_->anything_beside_the_entry(), "");

    autostart::set_enabled(false);
    EXPECT_FALSE(autostart::is_enabled());
    EXPECT_EQ(place_->entry(), std::nullopt);
    EXPECT_NO_THROW(autostart::set_enabled(false));
    EXPECT_FALSE(autostart::is_enabled());
}

TEST_F(AutostartContract, an_entry_of_another_program_is_off_and_on_replaces_it) {
    place_->put_foreign_entry();
    ASSERT_NE(place_->entry(), std::nullopt);
    EXPECT_FALSE(autostart::is_enabled());
    autostart::set_enabled(true);
    EXPECT_TRUE(autostart::is_enabled());
    EXPECT_EQ(place_->entry(), place_->entry_for_this_program());
}

}  // namespace
}  // namespace brenvik::testing
