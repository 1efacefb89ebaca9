// Tools -> "Start Brenvik at log-in" on every system: a check item that
// writes the entry for this program and removes it again, telling the log.
#include "tests/support/autostart_place.h"
#include "tests/window/autostart_item_fixture.h"

namespace brenvik::testing {
namespace {

TEST_F(AutostartItem, sits_in_the_tools_menu_as_a_check_item) {
    make_window();
    ASSERT_TRUE(tools()->actions().contains(item()));
    EXPECT_EQ(item()->text(), "Start Brenvik at log-in");
    EXPECT_TRUE(item()->isCheckable());
    EXPECT_FALSE(item()->isChecked());
}

TEST_F(AutostartItem, turning_on_writes_the_entry_for_this_program_and_off_removes_it) {
    const auto place = make_autostart_place();
    make_window();
    item()->trigger();
    EXPECT_EQ(place->entry(), place->entry_for_this_program());
    EXPECT_EQ(place->entry_problems(), "");
    EXPECT_TRUE(item()->isChecked());
    EXPECT_TRUE(live_log_has("Brenvik will start at log-in."));

    item()->trigger();
    EXPECT_EQ(place->entry(), std::nullopt);
    EXPECT_FALSE(item()->isChecked());
    EXPECT_TRUE(live_log_has("Brenvik will no longer start at log-in."));
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace brenvik::testing
