// What a notification file says: its eight values after their defaults, and
// where the document it names is looked for.
#pragma once

#include "app/dispatch/notification_file.h"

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

// Documents are exported into a folder named "export"; whatever the
// accounting package put between it and the file name is dropped. Both parts
// are empty for a PATH that is empty after trimming.
AttachmentLocation locate_attachment(const std::string& raw_path);

}  // namespace brenvik
