/*
 * Reads the values out of a notification file and works out where the document it names is looked
 * for. locate_attachment trims the PATH, split_path cuts it into a root and the names below it,
 * and join_path writes it out again once the folders between "export" and the file name are gone.
 * The helpers share the cursor `at`, passed by reference: each one moves it past what it has read,
 * so the next call starts where the last one stopped.
 */
#include "app/dispatch/notification_values.h"

#include "util/text.h"

#include <string_view>
#include <vector>

namespace brenvik {
namespace {

// A PATH cut into its root (empty for a relative path) and the names below it.
struct SplitPath {
    std::string root;
    std::vector<std::string> names;
};

// Under POSIX a "\" is an ordinary character of a name, so "a\b" stays one component there.
bool is_separator(char c, PathSyntax syntax) {
    return c == '/' || (syntax == PathSyntax::windows && c == '\\');
}

// The next name from `at` on, and `at` moved past it and the separators after it.
std::string take_name(std::string_view text, std::size_t& at, PathSyntax syntax) {
    const std::size_t begin = at;
    while (at < text.size() && !is_separator(text[at], syntax)) {
        ++at;
    }
    const std::string name(text.substr(begin, at - begin));
    while (at < text.size() && is_separator(text[at], syntax)) {
        ++at;
    }
    return name;
}

// Looks at the first two characters only, so "C:inv.pdf" passes as well as "C:".
bool is_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The Windows root at the start of `text`, written with "\", and `at` moved past it.
std::string windows_root(std::string_view text, std::size_t& at) {
    constexpr auto syntax = PathSyntax::windows;
    const auto separator_at = [&](std::size_t i) { return i < text.size() && is_separator(text[i], syntax); };
    const auto skip_separators = [&] {
        while (separator_at(at)) {
            ++at;
        }
    };
    // Tested before the lone separator further down, which would otherwise take \\server\share for
    // the current drive's root and leave the server and share among the names.
    if (separator_at(0) && separator_at(1)) {
        std::string root = "\\\\";
        at = 2;
        if (text.size() > 2 && (text[2] == '?' || text[2] == '.') && separator_at(3)) {
            // \\?\C:\..., \\?\UNC\server\share\..., \\.\<device>\...
            root += text[2];
            root += '\\';
            at = 4;
            const std::string first = take_name(text, at, syntax);
            root += first;
            // Server and share go into the root, so neither is ever compared with "export":
            // \\?\UNC\srv\export\a.pdf has the root \\?\UNC\srv\export and the single name a.pdf.
            if (text::iequals_ascii(first, "UNC")) {
                root += '\\' + take_name(text, at, syntax);
                root += '\\' + take_name(text, at, syntax);
            } else if (is_drive(first)) {
                // join_path puts no separator after a ":", so this root must bring its own;
                // without it \\?\C:\a.pdf would be rejoined as \\?\C:a.pdf.
                root += '\\';
            }
            return root;
        }
        skip_separators();
        root += take_name(text, at, syntax);  // the server
        if (at < text.size()) {
            root += '\\' + take_name(text, at, syntax);  // the share
        }
        return root;
    }
    if (is_drive(text)) {
        at = 2;
        if (!separator_at(2)) {
            return std::string(text.substr(0, 2));  // C:inv.pdf, relative to C:'s current folder
        }
        skip_separators();
        return std::string(text.substr(0, 2)) + '\\';
    }
    if (separator_at(0)) {
        skip_separators();
        return "\\";
    }
    return {};
}

SplitPath split_path(std::string_view text, PathSyntax syntax) {
    SplitPath split;
    std::size_t at = 0;
    if (syntax == PathSyntax::windows) {
        split.root = windows_root(text, at);
    } else if (!text.empty() && text[0] == '/') {
        split.root = "/";
    }
    // A POSIX root leaves `at` on the leading "/", and take_name would return an empty name from
    // there. Past this loop `at` stands on a name at every pass, so the next loop always advances
    // and stores no empty names.
    while (at < text.size() && is_separator(text[at], syntax)) {
        ++at;
    }
    while (at < text.size()) {
        split.names.push_back(take_name(text, at, syntax));
    }
    return split;
}

// The root followed by the names, one separator between any two.
std::string join_path(const std::string& root, const std::vector<std::string>& names, PathSyntax syntax) {
    const char separator = syntax == PathSyntax::windows ? '\\' : '/';
    std::string joined = root;
    // A root that ends in its separator (C:\, /) or is a drive alone (C:) takes the first name directly.
    bool need_separator = !root.empty() && !is_separator(root.back(), syntax) && root.back() != ':';
    for (const auto& name : names) {
        if (need_separator) {
            joined += separator;
        }
        joined += name;
        need_separator = true;
    }
    return joined;
}

}  // namespace

NotificationValues read_notification_values(const NotificationFile& file) {
    const auto value = [&](std::string_view name, std::string_view when_empty = {}) {
        // An absent element and an empty one both give `when_empty`. VOUCHER bypasses this helper
        // because its absence must stay distinct from an empty text.
        auto v = file.element_text(name);
        return v && !v->empty() ? *v : std::string(when_empty);
    };
    NotificationValues values;
    values.mobile = value("MOBILE");
    values.voucher = file.element_text("VOUCHER");
    values.party = value("PARTY", "Sir/Madam");
    values.trn_no = value("TRN_NO");
    values.text = value("TEXT");
    values.trn_date = value("TRN_DATE");
    values.amount = value("AMOUNT");
    values.path = value("PATH");
    return values;
}

AttachmentLocation locate_attachment(const std::string& raw_path, PathSyntax syntax) {
    AttachmentLocation location;
    const std::string trimmed = text::trim(raw_path);
    if (trimmed.empty()) {
        return location;
    }
    SplitPath split = split_path(trimmed, syntax);
    // Taken before the names are cut below. A PATH that is only a root, such as C:\, gives the
    // root itself.
    location.file_name = split.names.empty() ? split.root : split.names.back();
    location.path = trimmed;
    for (std::size_t i = 0; i < split.names.size(); ++i) {
        // The first match from the root wins and keeps its own spelling:
        // C:/Data/Export/2024/inv.pdf is cut to Data, Export, then gets inv.pdf back and becomes
        // C:\Data\Export\inv.pdf.
        if (text::iequals_ascii(split.names[i], "export")) {
            split.names.resize(i + 1);
            split.names.push_back(location.file_name);
            location.path = join_path(split.root, split.names, syntax);
            break;
        }
    }
    return location;
}

}  // namespace brenvik
