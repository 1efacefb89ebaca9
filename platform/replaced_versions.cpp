#include "platform/file_replace.h"

#include <deque>
#include <mutex>

// The record of replaced versions that live on under another name; the same
// on both systems, fed by each one's replace.
namespace brenvik::platform {
namespace {

constexpr std::size_t MAX_VERSIONS = 1024;

struct Versions {
    std::mutex lock;
    std::deque<FileIdentity> kept;
};

// Never destroyed: a replace may run on a thread still going at exit.
Versions& versions() {
    static auto* v = new Versions;
    return *v;
}

}  // namespace

std::vector<FileIdentity> replaced_versions_still_linked() {
    Versions& v = versions();
    const std::lock_guard hold(v.lock);
    return {v.kept.begin(), v.kept.end()};
}

void detail::note_replaced_version_still_linked(const FileIdentity& version) {
    Versions& v = versions();
    const std::lock_guard hold(v.lock);
    if (v.kept.size() == MAX_VERSIONS) {
        v.kept.pop_front();
    }
    v.kept.push_back(version);
}

}  // namespace brenvik::platform
