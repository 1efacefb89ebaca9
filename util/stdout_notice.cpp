#include "util/stdout_notice.h"

#include <cstdio>
#include <mutex>

namespace brenvik {
namespace {
std::mutex& notice_mutex() {
    static std::mutex m;
    return m;
}
NoticeSink& current_sink() {
    static NoticeSink sink;
    return sink;
}
}  // namespace

void print_notice(std::string_view line) {
    std::lock_guard lock(notice_mutex());
    if (current_sink()) {
        current_sink()(std::string(line));
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

NoticeSink set_notice_sink(NoticeSink sink) {
    std::lock_guard lock(notice_mutex());
    NoticeSink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

}  // namespace brenvik
