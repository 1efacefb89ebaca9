// The configuration store's and template selection's notices on standard
// output: one whole line each, never interleaved. Tests may capture them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brenvik {

void print_notice(std::string_view line);

// Replaces the destination of notices (nullptr restores standard output).
// For tests; returns the previous sink.
using NoticeSink = std::function<void(const std::string&)>;
NoticeSink set_notice_sink(NoticeSink sink);

}  // namespace brenvik
