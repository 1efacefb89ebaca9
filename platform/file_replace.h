// Whole-file replace that survives a crash or power loss: the new content goes
// to a temporary file in the same folder, is flushed to disk and then moved
// over the target in one step; the folder entry is flushed as well. A reader
// sees either the old file or the new one, never a part of either.
#pragma once

#include "platform/regular_file.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace brenvik::platform {

// Replaces `target` with `content`. On failure throws std::system_error whose
// code carries the system's error, leaves `target` as it was and removes the
// temporary file. An existing target's permissions are kept.
// A symbolic link at `target` is followed to the file it ends at, which is
// replaced (the temporary file goes beside it); the link stays. A FIFO or a
// device in the file's place is left alone: the replace fails with
// not_a_regular_file_error() (platform/regular_file.h).
// A process killed in the middle of a replace leaves its temporary file; each
// replace first removes those of `target` whose process no longer runs (a
// running one may be in the middle of its own replace), so they never pile up.
void replace_file_contents(const std::filesystem::path& target, std::string_view content);

// The old versions that replace_file_contents moved out of the way in this
// process while another name (a hard link) still held them: the old content
// lives on under that name, as a file that is no longer the target. The last
// 1024, oldest first.
std::vector<FileIdentity> replaced_versions_still_linked();

namespace detail {
// Called by the replace of each system before the move.
void note_replaced_version_still_linked(const FileIdentity& version);
}  // namespace detail

}  // namespace brenvik::platform
