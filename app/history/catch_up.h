// Notification files that arrived while the watcher was not running: found
// in the watched folders at the next start and offered once.
#pragma once

#include "app/history/journal.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::history {

struct MissedFile {
    std::string path;  // as the notifier names it: folder / file name
    std::int64_t born = 0;
    std::int64_t size = 0;
    std::string content_hash;
};

// What one file is as the journal tells files apart: its size and the
// SHA-256 of (at most the first 16 MiB of) its content. Size -1 when it
// cannot be read.
struct FileIdentity {
    std::int64_t size = -1;
    std::string content_hash;
};
FileIdentity identify_file(const std::filesystem::path& file);

// ".xml" files (any case) directly in `folders`, created after `since` and
// not after `until`, that the journal does not know, oldest first; at most
// `limit` of them (`more` tells how many were left out).
struct MissedFiles {
    std::vector<MissedFile> files;
    std::size_t more = 0;
};
MissedFiles find_missed_files(const std::vector<std::filesystem::path>& folders, std::int64_t since, std::int64_t until,
                              Journal& journal, std::size_t limit);

// The question asked once for `count` files.
std::string catch_up_question(std::size_t count);

}  // namespace brenvik::history
