// A notification file's bytes to its eight values and the attachment's
// location. Bytes that are not usable XML are refused with XmlDocumentError
// and nothing else; every value read is valid UTF-8; PARTY is never empty; the
// location is the PATH itself or a shortened one ending in the file name.
#include "app/dispatch/notification_file.h"
#include "app/dispatch/notification_values.h"
#include "tests/fuzz/fuzz_checks.h"
#include "util/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using brenvik::fuzz::is_valid_utf8;
using brenvik::fuzz::require;

namespace {

void check_location(const std::string& raw_path) {
    const brenvik::AttachmentLocation location = brenvik::locate_attachment(raw_path);
    require(is_valid_utf8(location.path) && is_valid_utf8(location.file_name), "location is valid UTF-8");
    if (brenvik::text::trim(raw_path).empty()) {
        require(location.path.empty() && location.file_name.empty(), "an empty PATH locates nothing");
        return;
    }
    require(!location.path.empty(), "a PATH locates somewhere");
    // A PATH of slashes only has nothing but its root for a last component.
    require(location.file_name.find_first_not_of('/') == std::string::npos ||
                location.file_name.find('/') == std::string::npos,
            "the file name is one component");
    // Unchanged without an "export" component; otherwise cut to end in the file name.
    require(location.path == brenvik::text::trim(raw_path) ||
                std::string_view(location.path).ends_with("/" + location.file_name),
            "the location is the PATH or ends in the file name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<brenvik::NotificationFile> file;
    try {
        file.emplace(brenvik::NotificationFile::parse(bytes));
    } catch (const brenvik::XmlDocumentError& e) {
        require(is_valid_utf8(e.what()), "the refusal's text is valid UTF-8");
        return 0;
    }
    const brenvik::NotificationValues values = brenvik::read_notification_values(*file);
    for (const std::string* value : {&values.mobile, &values.party, &values.trn_no, &values.text, &values.trn_date,
                                     &values.amount, &values.path}) {
        require(is_valid_utf8(*value), "every value is valid UTF-8");
    }
    require(!values.voucher || is_valid_utf8(*values.voucher), "VOUCHER is valid UTF-8");
    require(!values.party.empty(), "PARTY has its default");
    check_location(values.path);
    return 0;
}
