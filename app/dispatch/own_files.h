// Brenvik's own files (configuration, session keys, logs, journal), known by
// identity: a document is refused for what it is, whatever name, link or hard
// link it was reached by.
#pragma once

#include "platform/regular_file.h"

#include <filesystem>
#include <vector>

namespace brenvik {

class OwnFiles {
public:
    // The files of the data folder as they are now: config.json, the session
    // key table, the journal with its -wal, -shm and -journal files, and
    // every other entry directly in the folder or in its logs folder, each
    // link followed to the file it ends at; and the versions of them that
    // Brenvik replaced while a hard link held them.
    static OwnFiles in(const std::filesystem::path& data_folder);

    void add(const OwnFiles& other);
    bool contains(const platform::FileIdentity& file) const;

private:
    std::vector<platform::FileIdentity> files_;
    // Known by their whole identity: once the last name of such a version is
    // gone, its number may be given to an unrelated file.
    std::vector<platform::FileIdentity> versions_;
};

}  // namespace brenvik
