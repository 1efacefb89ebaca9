// Brenvik's own files in its data folder (the daily logs, the journal),
// opened so that nothing planted at their names is written through: a link is
// never followed and only a regular file is taken. A file created here gets
// the access of the folder named, so it is never readable by more accounts
// than that folder lets in.
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace brenvik::platform {

// Opens `file` for appending, creating it when absent, without blocking.
// Refuses a link (even one to a regular file), a FIFO, a device or a folder
// with not_a_regular_file_error() (platform/regular_file.h); other failures
// carry the system's error. A new file gets `access_folder`'s access: on
// Linux that folder's read and write permission bits (further narrowed by
// the umask); on Windows the access its own folder hands down, as for every
// file created there.
std::FILE* open_own_file_for_append(const std::filesystem::path& file, const std::filesystem::path& access_folder,
                                    std::error_code& error);

// Creates `file` empty, with access as above, when nothing is at its name,
// so that a program that opens it later (SQLite, whose side files copy the
// main file's modes) finds it with that access. Anything already there is
// left as it is. Returns the failure, if any.
std::error_code create_own_file(const std::filesystem::path& file, const std::filesystem::path& access_folder);

}  // namespace brenvik::platform
