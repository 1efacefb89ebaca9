// What the whole-file replace's contract (file_replace_test.cpp) needs from
// each system (file_replace_linux.cpp, file_replace_windows.cpp): process
// ids to name temporaries by, and whether a link can be made beside them.
#pragma once

#include <memory>
#include <string>

namespace brenvik::testing {

class ProcessIds {
public:
    virtual ~ProcessIds() = default;
    // A process that has ended; its id is not reused while this object lives.
    virtual std::string ended() const = 0;
    // A process that runs until this object goes.
    virtual std::string running() const = 0;
    virtual std::string own() const = 0;
};

std::unique_ptr<ProcessIds> make_process_ids();

// Whether the test can make a symbolic link (Wine cannot).
bool can_make_links();

}  // namespace brenvik::testing
