// Setting the process environment from tests (ALLUSERSPROFILE, HOME) the same
// way on every system; the values are UTF-8.
#pragma once

#include <string>

namespace brenvik::testing {

void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

}  // namespace brenvik::testing
