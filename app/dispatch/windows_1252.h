// A windows-1252 decoder for libxml2. Accounting exports are often written in
// that code page, and libxml2 only knows it through iconv, which a Windows
// build of it lacks; registering our own decoder makes every platform read
// such files alike.
#pragma once

namespace brenvik {

// Registers the decoder under "windows-1252" and "cp1252" (any case). Call
// once, after xmlInitParser and before the first parse.
void register_windows_1252_encoding();

}  // namespace brenvik
