// Each system's protected form (secret_protection_linux.cpp,
// secret_protection_windows.cpp), for the contract in
// secret_protection_test.cpp.
#pragma once

#include <string>

namespace brenvik::testing {

struct SecretForms {
    std::string own_prefix;    // what protect_secret writes here
    std::string other_prefix;  // the other system's form: protected, never opened here
};

const SecretForms& secret_forms();

}  // namespace brenvik::testing
