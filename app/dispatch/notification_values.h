// What a notification file says: its eight values after their defaults, and
// where the document it names is looked for.
#pragma once

#include "app/dispatch/notification_file.h"

#include <filesystem>
#include <optional>
#include <string>

namespace brenvik {

// MOBILE and VOUCHER stay as read; an absent VOUCHER is nothing.
struct NotificationValues {
    std::string mobile;
    std::optional<std::string> voucher;
    std::string party;
    std::string trn_no;
    std::string text;
    std::string trn_date;
    std::string amount;
    std::string path;
};

NotificationValues read_notification_values(const NotificationFile& file);

struct AttachmentLocation {
    std::string path;       // where the document is looked for
    std::string file_name;  // last component of the notification's PATH
};

// How a PATH is split into components. POSIX: "/" separates, a leading "/"
// is the root. Windows: "\" and "/" both separate, and the root is the first
// component: a drive with its root (C:\), a drive alone (C:, relative to that
// drive's current folder), a network share (\\server\share), the \\?\ and
// \\.\ forms of those, or a lone \ (the current drive's root).
enum class PathSyntax { posix, windows };

inline constexpr PathSyntax NATIVE_PATH_SYNTAX =
    std::filesystem::path::preferred_separator == '\\' ? PathSyntax::windows : PathSyntax::posix;

// Documents are exported into a folder named "export" (in any case);
// whatever the accounting package put between it and the file name is
// dropped, and the path is then written with the syntax's own separator. A
// PATH without such a folder is kept as written. Both parts are empty for a
// PATH that is empty after trimming.
AttachmentLocation locate_attachment(const std::string& raw_path, PathSyntax syntax = NATIVE_PATH_SYNTAX);

}  // namespace brenvik
