// A file's bytes as a base64 data URL, and MIME types by extension.
#pragma once

#include "platform/regular_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace brenvik {

class FileNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file of an open document is no longer the one that was opened: it
// grew, shrank, was rewritten, removed or replaced.
class DocumentChangedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "data:" + MIME type + ";base64," + the file's bytes in base64. Throws
// FileNotFoundError("File not found: " + path) when nothing exists there, and
// std::runtime_error with the reading error for a file that cannot be read.
std::string file_to_base64_url(const std::string& file_path);

// The MIME type guessed from the file name's extension, or nothing.
std::optional<std::string> guess_mime_type(const std::string& file_name);

// Keeps the encoder to vector steps of at most `bytes` bytes (32, 16, or 0
// for plain code), so that tests cover every step on one machine.
void limit_base64_vector_width(int bytes);

// The length of the base64 text of `n` bytes.
constexpr std::uint64_t base64_size(std::uint64_t n) {
    return (n + 2) / 3 * 4;
}

// A document opened once and then read as its data URL as often as needed,
// without ever holding it whole. The file, its size and its identity are
// fixed when it is opened; every reading checks that the file is still that
// one, so a reader never hands out a mix of two versions or a short text.
// The bytes are hashed as they are read: the first reading that reaches the
// end fixes the document's hash, and a later reading whose bytes hash
// differently (a rewrite that kept size and time) fails before its last
// bytes are handed out. A document is read by one reader at a time.
class DataUrlDocument {
public:
    // Throws as file_to_base64_url does.
    static DataUrlDocument open(const std::string& file_path);

    const std::string& path() const { return path_; }
    // "data:" + MIME type + ";base64,"
    const std::string& prefix() const { return prefix_; }
    std::uint64_t file_size() const { return identity_.size; }
    std::uint64_t data_url_size() const { return prefix_.size() + base64_size(identity_.size); }

    // The opened file, for checks on what was opened rather than on a name.
    const platform::RegularFile& file() const { return file_; }

    // Throws DocumentChangedError unless the open file and the file at the
    // path are still the one opened, unchanged.
    void check_unchanged() const;

    // How many readings found the document changed since it was opened or
    // since the first complete reading (each such reading failed).
    std::size_t changes_found() const { return changes_; }

    using Digest = std::array<unsigned char, 32>;

private:
    friend class DataUrlReader;
    DataUrlDocument(platform::RegularFile file, std::string path, std::string prefix, platform::FileIdentity identity);
    [[noreturn]] void fail_changed(const std::string& what) const;

    platform::RegularFile file_;
    std::string path_;
    std::string prefix_;
    platform::FileIdentity identity_;
    // What the readings found; a reader is handed the document as const, and
    // this is the one thing readings leave behind.
    mutable std::optional<Digest> first_digest_;
    mutable std::size_t changes_ = 0;
};

// Produces a document's data URL block by block into the caller's buffer,
// through one bounded buffer of file bytes. One reader per request; the
// document must outlive it.
class DataUrlReader {
public:
    // File bytes read and encoded at a time (a multiple of 3, so padding
    // appears only at the very end).
    static constexpr std::size_t BLOCK_BYTES = 3 * 256 * 1024;

    explicit DataUrlReader(const DataUrlDocument& document);
    ~DataUrlReader();
    DataUrlReader(const DataUrlReader&) = delete;
    DataUrlReader& operator=(const DataUrlReader&) = delete;

    // Writes up to `n` bytes of the data URL, starting at `offset`, to `out`
    // and returns how many: at least one while `offset` is inside the URL, 0
    // at its end. The file is checked when its first byte is read and again
    // before its last bytes are handed out. Throws DocumentChangedError when
    // it changed and std::system_error on a read error.
    std::size_t read(std::uint64_t offset, char* out, std::size_t n);

private:
    // Encodes `groups` 3-byte groups of the file from group `first` into
    // `out`; the last group of the file may be short and is padded.
    std::size_t encode_groups(std::uint64_t first, std::size_t groups, char* out);
    // Throws unless the file has not grown, is still the one opened and its
    // bytes hash as those of the first complete reading.
    void check_complete();
    // Adds the file bytes [offset, offset + n) just read to the hash.
    void hash_bytes(std::uint64_t offset, const unsigned char* bytes, std::size_t n);

    struct Hash;
    const DataUrlDocument& document_;
    std::unique_ptr<unsigned char[]> block_;
    std::unique_ptr<Hash> hash_;
};

}  // namespace brenvik
