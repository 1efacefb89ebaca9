// Where each system keeps the start at log-in, for the contracts of the
// facility (tests/platform/autostart_test.cpp) and of the window's item
// (tests/window/autostart_item_test.cpp): the Linux autostart folder
// (support/linux/autostart_place.cpp), the Run keys on Windows
// (support/windows/autostart_place.cpp). A place is a scratch one of the
// test's own; while it lives the facility uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace brenvik::testing {

class AutostartPlace {
public:
    virtual ~AutostartPlace() = default;
    // What is in the entry's place now (the desktop entry's text, the Run
    // value's), as UTF-8; nothing when no entry is there.
    virtual std::optional<std::string> entry() const = 0;
    // The entry turning it on writes for this program.
    virtual std::string entry_for_this_program() const = 0;
    // Puts an entry that starts another program in the entry's place.
    virtual void put_foreign_entry() = 0;
    // Whatever turning it on left beside the entry; empty when nothing.
    virtual std::string anything_beside_the_entry() const = 0;
    // What the system's own checker finds wrong with the entry now; empty
    // when nothing (or when the system has no such checker).
    virtual std::string entry_problems() const { return ""; }
};

std::unique_ptr<AutostartPlace> make_autostart_place();

}  // namespace brenvik::testing
