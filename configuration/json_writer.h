// The byte format of config.json: four blanks per level, CR LF line ends and
// none after the closing brace, pure ASCII with lowercase \u escapes
// (surrogate pairs above U+FFFF), "{}" and "[]" for empty containers.
#pragma once

#include "configuration/config.h"

#include <string>

namespace brenvik {

// The value in the file format. Invalid UTF-8 in a text is written as U+FFFD.
std::string write_config_json(const Json& value);

// A text as a quoted, escaped JSON string in the file format.
std::string quote_config_text(std::string_view utf8);

}  // namespace brenvik
