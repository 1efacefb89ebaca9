// Notification files that arrived while no watcher ran: every ".xml" file in
// the watched folders that the journal does not know (neither recorded nor in
// its folder's baseline) is caught up when the watcher starts. No clock
// decides: a file moved in with an old time, or stamped in the future, is
// caught up all the same.
#pragma once

#include "app/history/journal.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::history {

struct MissedFile {
    std::string path;       // as the notifier names it: folder / file name
    std::int64_t time = 0;  // the file's time (creation where kept, else last change): its order only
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
// The same of bytes already read (the road's one read of a file).
FileIdentity identify_content(std::string_view bytes);

// The ".xml" files (any case, regular files only) directly in `folder`.
std::vector<std::filesystem::path> xml_files_in(const std::filesystem::path& folder);

// The same, as
// its baseline records them; with `born_until`, only those whose time is not
// after it (a journal of an older release: what came after its last mark is
// still caught up).
std::vector<Journal::BaselineFile> baseline_of(const std::filesystem::path& folder,
                                               std::optional<std::int64_t> born_until = std::nullopt);

// ".xml" files directly in `folders` that the journal does not know (nor
// `also_known`, when given), oldest
// first by their time, then by path; at most `limit` of them, the oldest of
// all candidates (`more` tells how many are left for a later batch). Memory
// stays at `limit` files however many the folders hold.
struct MissedFiles {
    std::vector<MissedFile> files;
    std::size_t more = 0;
};
MissedFiles find_missed_files(const std::vector<std::filesystem::path>& folders, Journal& journal, std::size_t limit,
                              const std::function<bool(const MissedFile&)>& also_known = {});

// The folders of the watch list `after` that `before` lacks (both joined by ";").
std::vector<std::filesystem::path> folders_added(std::string_view before, std::string_view after);

// The watch list of config.json, as folders.
std::vector<std::filesystem::path> configured_watch_folders();

// How catch-up asks (config.json "dispatch" -> "missed_files").
enum class MissedFilesMode { ask, send, skip };
// "ask", "send" or "skip"; anything else is "ask".
MissedFilesMode missed_files_mode(std::string_view setting);

// The most files the question names one by one.
inline constexpr std::size_t LISTED_FILES = 10;

// What the question tells of one file: when it came and its voucher.
struct ListedFile {
    std::string name;     // the file's name
    std::string when;     // its time, local, "yyyy-MM-dd HH:mm"
    std::string voucher;  // "Invoice 2043", or empty when it cannot be read
};
ListedFile listed_file(const MissedFile& file);

// The question asked for a batch: its count, up to LISTED_FILES files and
// "and N more". With `incomplete`, it says that the journal missed records,
// so that some of the files may have been sent already.
std::string catch_up_question(const std::vector<ListedFile>& files, std::size_t count, bool incomplete);

}  // namespace brenvik::history
