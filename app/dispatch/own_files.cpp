#include "app/dispatch/own_files.h"

#include "configuration/migrations.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <string>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

// Entries looked at per folder; the data folder holds a handful and the logs
// folder one file a day, so this only keeps a flooded folder from costing
// more than a moment per notification.
constexpr int MAX_ENTRIES = 4096;

void add_file(std::vector<platform::FileIdentity>& files, const fs::path& path) {
    if (const auto identity = platform::identity_at(path)) {
        files.push_back(*identity);
    }
}

void add_entries(std::vector<platform::FileIdentity>& files, const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (int n = 0; !ec && it != fs::directory_iterator() && n < MAX_ENTRIES; it.increment(ec), ++n) {
        add_file(files, it->path());
    }
}

}  // namespace

OwnFiles OwnFiles::in(const fs::path& data_folder) {
    OwnFiles own;
    // Named first: each may be a link to a file elsewhere, and the folder
    // listing below may be cut short.
    const std::string journal = "history.sqlite3";
    for (const std::string& name : {std::string("config.json"), std::string(SESSION_KEY_TABLE_FILE), journal,
                                   journal + "-wal", journal + "-shm", journal + "-journal"}) {
        add_file(own.files_, data_folder / name);
    }
    add_entries(own.files_, data_folder);
    add_entries(own.files_, data_folder / "logs");
    own.versions_ = platform::replaced_versions_still_linked();
    return own;
}

void OwnFiles::add(const OwnFiles& other) {
    files_.insert(files_.end(), other.files_.begin(), other.files_.end());
    versions_.insert(versions_.end(), other.versions_.begin(), other.versions_.end());
}

bool OwnFiles::contains(const platform::FileIdentity& file) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&](const platform::FileIdentity& own) { return platform::same_file(own, file); }) ||
           std::find(versions_.begin(), versions_.end(), file) != versions_.end();
}

}  // namespace brenvik
