// A notification file read as XML, hardened against outside input: nothing is
// ever loaded from outside the file, and entity expansion is bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct _xmlDoc;

namespace brenvik {

// The file is not a usable XML document: not well-formed, in an encoding that
// cannot be decoded, refers to an outside resource, or expands entities past
// the parser's bounds.
class XmlDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Notification files are a few kilobytes; a file over this size is refused
// before a byte of it is read.
inline constexpr std::uint64_t MAX_NOTIFICATION_FILE_SIZE = 16 * 1024 * 1024;

class NotificationFile {
public:
    // Parses `bytes` in the encoding that the XML declaration names (UTF-8
    // when it names none; a byte-order mark is honoured). Throws XmlDocumentError.
    static NotificationFile parse(std::string_view bytes);

    // Reads the whole file, then parses it. Only a regular file of at most
    // MAX_NOTIFICATION_FILE_SIZE is read: anything else (a FIFO, a device, a
    // folder, a link to one) fails at once. Throws std::system_error
    // ("Cannot read XML file: " + the reason) when the file cannot be read,
    // XmlDocumentError when it is not usable XML.
    static NotificationFile read(const std::filesystem::path& path);

    // The reading step of read() alone: the file's bytes, with its failures.
    static std::string read_bytes(const std::filesystem::path& path);

    // The character content (up to the first child element, references
    // resolved, CDATA included) of the first element named `name` below the
    // root, in document order. Names match exactly; elements in a namespace
    // never match. Nothing when no such element exists.
    std::optional<std::string> element_text(std::string_view name) const;

    NotificationFile(NotificationFile&&) noexcept;
    NotificationFile& operator=(NotificationFile&&) noexcept;
    ~NotificationFile();

private:
    struct DocDeleter {
        void operator()(_xmlDoc* doc) const;
    };
    explicit NotificationFile(std::unique_ptr<_xmlDoc, DocDeleter> doc);
    std::unique_ptr<_xmlDoc, DocDeleter> doc_;
};

}  // namespace brenvik
