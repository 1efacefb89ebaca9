/*
 * Lists the ".xml" files of the watched folders, picks out those the journal does not know and
 * words the question about them. A directory walk feeds identify_file, and its hash together with
 * the file's UTF-8 path is what a baseline stores and what find_missed_files looks up. Both sides
 * must therefore build path and hash in the same way, or handled files would be offered again. The
 * functions keep no state between calls; what is known comes from the journal and the caller's
 * `also_known`.
 */
#include "app/history/catch_up.h"

#include "app/dispatch/notification_file.h"
#include "app/dispatch/notification_values.h"
#include "configuration/config.h"
#include "platform/regular_file.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;

// identify_file and identify_content must cut at the same length, or one file gets two hashes.
// Lookups go by path and hash, not size: a 20 MiB file changed only in its last 4 MiB still counts
// as known.
constexpr std::int64_t HASHED_BYTES = 16 * 1024 * 1024;

// Goes through UTF-8 rather than the narrow string, which on Windows depends on the code page and
// can lose characters.
QString qpath(const fs::path& p) {
    const auto u8 = p.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u8.data()), static_cast<qsizetype>(u8.size()));
}

// The length is tested first because `size() - 4` is unsigned: for "a.x" it would wrap and substr
// would throw.
bool names_xml_file(const std::string& name) {
    return name.size() >= 4 && text::iequals_ascii(std::string_view(name).substr(name.size() - 4), ".xml");
}

// The creation time where the file system keeps one, the last change
// otherwise: only the order of the catch-up, never whether a file is offered.
std::int64_t born_at(const QFileInfo& info) {
    const QDateTime birth = info.birthTime();
    return (birth.isValid() ? birth : info.lastModified()).toMSecsSinceEpoch();
}

}  // namespace

// Reads in 64 KiB pieces, so memory stays constant. A failure to open or read yields the default
// identity, size -1, which callers test before they use the hash.
FileIdentity identify_file(const fs::path& file) {
    // Only regular files: a FIFO or a device in a watched folder must not
    // block or stream into the hash.
    try {
        platform::RegularFile f = platform::RegularFile::open(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[64 * 1024];
        std::int64_t hashed = 0;
        while (hashed < HASHED_BYTES) {
            // The request shrinks near the limit, so no byte beyond it is hashed: with 10,000
            // bytes left, 10,000 are asked for. A short read just loops again; only 0 ends the
            // file.
            const std::size_t n =
                f.read(buffer, static_cast<std::size_t>(std::min<std::int64_t>(sizeof buffer, HASHED_BYTES - hashed)));
            if (n == 0) {
                break;
            }
            hash.addData(QByteArrayView(buffer, static_cast<qsizetype>(n)));
            hashed += static_cast<std::int64_t>(n);
        }
        // The size is the whole file's even where the hash covers only its first 16 MiB, as in
        // identify_content.
        return {static_cast<std::int64_t>(f.size()), hash.result().toHex().toStdString()};
    } catch (const std::system_error&) {
        return {};
    }
}

// Empty content is a valid identity, size 0 with the hash of no bytes, distinct from the -1 of an
// unreadable file.
FileIdentity identify_content(std::string_view bytes) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::size_t hashed = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(HASHED_BYTES));
    hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(hashed)));
    return {static_cast<std::int64_t>(bytes.size()), hash.result().toHex().toStdString()};
}

namespace {

// Calls `each` for every ".xml" regular file directly in `folder`; an entry
// that cannot be examined is passed over.
template <typename Each>
void for_each_xml_file(const fs::path& folder, Each&& each) {
    // A folder that cannot be opened yields no entries, and an error while advancing ends the walk
    // early; neither throws.
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        const auto name = entry.filename().u8string();
        // Kept apart from `ec`, so that one entry whose type cannot be read does not end the whole
        // walk.
        std::error_code type_ec;
        if (!names_xml_file(std::string(name.begin(), name.end())) || !it->is_regular_file(type_ec)) {
            continue;
        }
        each(entry);
    }
}

// The path breaks ties, so equal times still give a definite order. As the heap's comparison it
// puts the youngest kept file at the front.
bool older(const MissedFile& a, const MissedFile& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
}

}  // namespace

std::vector<fs::path> xml_files_in(const fs::path& folder) {
    std::vector<fs::path> entries;
    for_each_xml_file(folder, [&](const fs::path& entry) { entries.push_back(entry); });
    return entries;
}

std::vector<Journal::BaselineFile> baseline_of(const fs::path& folder, std::optional<std::int64_t> born_until) {
    std::vector<Journal::BaselineFile> files;
    for_each_xml_file(folder, [&](const fs::path& entry) {
        // Here the time does decide: with a limit of 1000, a file of 1000 enters the baseline and
        // one of 1001 stays out, to be found as missed.
        if (born_until && born_at(QFileInfo(qpath(entry))) > *born_until) {
            return;
        }
        const FileIdentity id = identify_file(entry);
        // An unreadable file is left out of the baseline, so it can still be caught up once it can
        // be read.
        if (id.size >= 0) {
            files.push_back({path_to_utf8(entry), id.content_hash});
        }
    });
    return files;
}

MissedFiles find_missed_files(const std::vector<fs::path>& folders, Journal& journal, std::size_t limit,
                              const std::function<bool(const MissedFile&)>& also_known) {
    // A max-heap of the oldest `limit` candidates seen so far: every candidate
    // is weighed, only `limit` are kept.
    std::vector<MissedFile> oldest;
    std::size_t more = 0;
    for (const auto& folder : folders) {
        for_each_xml_file(folder, [&](const fs::path& entry) {
            const FileIdentity id = identify_file(entry);
            if (id.size < 0) {
                return;
            }
            MissedFile file{path_to_utf8(entry), born_at(QFileInfo(qpath(entry))), id.size, id.content_hash};
            if ((also_known && also_known(file)) || journal.knows_file(file.path, file.content_hash)) {
                return;
            }
            if (oldest.size() < limit) {
                oldest.push_back(std::move(file));
                std::push_heap(oldest.begin(), oldest.end(), older);
                return;
            }
            // Counts one file left out, be it this one or the one it displaces, so kept plus
            // `more` is the number of candidates. With limit 2 and times 5, 3, 1, the last
            // replaces 5: the result is 1, 3 and `more` is 1.
            ++more;
            // With limit 0 the heap is empty and has no front to compare with; candidates are only
            // counted.
            if (limit > 0 && older(file, oldest.front())) {
                std::pop_heap(oldest.begin(), oldest.end(), older);
                oldest.back() = std::move(file);
                std::push_heap(oldest.begin(), oldest.end(), older);
            }
        });
    }
    std::sort_heap(oldest.begin(), oldest.end(), older);
    return {std::move(oldest), more};
}

std::vector<fs::path> folders_added(std::string_view before, std::string_view after) {
    const auto old_list = text::split_trimmed(std::string(before), ';');
    std::vector<fs::path> added;
    // Compared as text: another spelling of the same folder counts as added, and a folder listed
    // twice in `after` comes out twice.
    for (const auto& entry : text::split_trimmed(std::string(after), ';')) {
        if (std::find(old_list.begin(), old_list.end(), entry) == old_list.end()) {
            added.push_back(to_path(entry));
        }
    }
    return added;
}

std::vector<fs::path> configured_watch_folders() {
    Config config;
    std::string list = config.get_text({"directory", "watch_directories"}, "");
    if (list.empty()) {
        list = config.get_text({"directory", "watch_directory"}, "");
    }
    return folders_added("", list);
}

MissedFilesMode missed_files_mode(std::string_view setting) {
    if (setting == "send") {
        return MissedFilesMode::send;
    }
    if (setting == "skip") {
        return MissedFilesMode::skip;
    }
    // The match is exact, so "Send" also lands here: a mistyped setting asks instead of sending or
    // skipping unasked.
    return MissedFilesMode::ask;
}

ListedFile listed_file(const MissedFile& file) {
    ListedFile listed;
    const auto name = to_path(file.path).filename().u8string();
    listed.name.assign(name.begin(), name.end());
    listed.when = QDateTime::fromMSecsSinceEpoch(file.time).toLocalTime().toString("yyyy-MM-dd HH:mm").toStdString();
    try {
        // Opens and parses the file again, which is why the caller does this only for the files
        // the question names.
        const NotificationValues values = read_notification_values(NotificationFile::read(to_path(file.path)));
        std::string voucher = values.voucher.value_or("");
        // "Invoice" and "2043" become "Invoice 2043"; the space is added only when both are there.
        if (!values.trn_no.empty()) {
            voucher += (voucher.empty() ? "" : " ") + values.trn_no;
        }
        listed.voucher = stored_text(voucher, 60);
    } catch (const std::exception&) {
        // Named by its file alone.
    }
    return listed;
}

std::string catch_up_question(const std::vector<ListedFile>& files, std::size_t count, bool incomplete) {
    std::string text = count == 1
                           ? "1 notification file arrived while Brenvik was not watching."
                           : std::to_string(count) + " notification files arrived while Brenvik was not watching.";
    if (incomplete) {
        text +=
            "\n\nThe history is incomplete: Brenvik could not record everything it sent, so some of these may "
            "have been sent already.";
    }
    text += "\n";
    const std::size_t listed = std::min(files.size(), LISTED_FILES);
    for (std::size_t i = 0; i < listed; ++i) {
        const ListedFile& f = files[i];
        text += "\n" + f.when + "  " + (f.voucher.empty() ? f.name : f.voucher + " (" + f.name + ")");
    }
    // `count` is the whole batch while `files` may hold just its first entries: 25 with 10 listed
    // ends in "and 15 more".
    if (count > listed) {
        text += "\nand " + std::to_string(count - listed) + " more";
    }
    text += count == 1 ? "\n\nSend it now?" : "\n\nSend them now?";
    return text;
}

}  // namespace brenvik::history
