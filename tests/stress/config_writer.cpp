// A helper for the crash-safety test: rewrites config.json without pause
// until it is killed. Each round constructs a Config (which writes the file
// back as it found it) and sets the counter one higher. Before each set it
// writes "writing N" on standard output, so whoever kills it knows which
// values the file may hold: the last announced one or the one before it.
#include "configuration/config.h"
#include "util/stdout_notice.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void announce(const std::string& line) {
    // One write per line, straight to the descriptor: nothing buffered is
    // lost when the process dies.
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main() {
    // The store's own notices would only slow the loop down.
    brenvik::set_notice_sink([](const std::string&) {});
    for (;;) {
        brenvik::Config config;
        const auto stored = config.get({"stress", "counter"}, 0);
        const std::int64_t next = (stored && stored->is_number_integer() ? stored->get<std::int64_t>() : 0) + 1;
        announce("writing " + std::to_string(next));
        config.set({"stress", "counter"}, next);
    }
}
