// Where each system keeps the start at log-in, for the contract in
// autostart_test.cpp: the Linux autostart folder (autostart_linux.cpp), the
// Run keys on Windows (autostart_windows.cpp). A place is a scratch one of
// the test's own; while it lives the facility uses it.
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
};

std::unique_ptr<AutostartPlace> make_autostart_place();

}  // namespace brenvik::testing
