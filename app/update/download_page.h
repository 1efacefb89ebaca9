// Opening the download page of a newer release in the browser.
#pragma once

#include <string>

namespace brenvik {

// Opens the https address `url` in the desktop's browser from the GUI thread;
// false when there is no application, the address is not https or the
// desktop refused.
bool open_in_browser(const std::string& url);

}  // namespace brenvik
