// Reading files that outside input names (notification files, attachments,
// config.json, the session-key table). Only regular files are read: a FIFO,
// a device, a socket or a folder fails at once instead of blocking for ever or
// streaming without end. The type and the size are taken from the opened
// handle, so a name swapped for a link in between cannot change what is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace brenvik::platform {

// The error code of a path that names something other than a regular file;
// its message is "not a regular file".
std::error_code not_a_regular_file_error();

// Whether a failed open or read means another program holds the file open
// without sharing it (on Windows, a writer that denied reading); that program
// may let go of it soon. Never on Linux, where opens do not lock each other out.
bool is_held_by_another_program(const std::error_code& error);

// What tells one version of a file from another: which file it is (device
// and inode, or volume and file index), its size and its modification time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Whether two identities are of the same file, whatever its content: one
// file reached by two names (a link, a hard link) has one identity.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// A regular file open for reading. Move-only; closes its handle.
class RegularFile {
public:
    // Opens without blocking (a FIFO with no writer, a device that waits) and
    // refuses anything that is not a regular file once opened. Throws
    // std::system_error carrying the system's error (std::errc::no_such_file_or_directory
    // for an absent file) or not_a_regular_file_error(); the what() text
    // names the path.
    static RegularFile open(const std::filesystem::path& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }

    // Reads up to `n` bytes at the current position; 0 at the end. Throws
    // std::system_error on a read error.
    std::size_t read(void* buffer, std::size_t n);

    // Reads up to `n` bytes at `offset` without moving the current position;
    // 0 at or past the end. Throws std::system_error on a read error.
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const;

    // The identity of the open file as it is now (not when it was opened).
    // Throws std::system_error when it cannot be queried.
    FileIdentity current_identity() const;

    // Whether the open file lies anywhere below `folder` (itself resolved
    // through links), judged by where the system says the opened file is now,
    // never by the name it was opened by: a link or a renamed folder on the
    // way makes no difference. False when `folder` does not exist. Nothing
    // when it cannot be told: the file has been deleted or replaced since it
    // was opened, or the system keeps no name for it.
    std::optional<bool> lies_below(const std::filesystem::path& folder) const;

private:
    RegularFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
    std::intptr_t handle_;
    std::uint64_t size_;
};

// The identity of whatever `path` names now, or nothing when nothing is
// there (or it cannot be examined).
std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes`. A larger one
// fails before a byte is read, with std::errc::file_too_large; a file that
// grows while it is read stops at `max_bytes` + 1 and fails the same way.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace brenvik::platform
