#include "app/history/catch_up.h"

#include "platform/regular_file.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t HASHED_BYTES = 16 * 1024 * 1024;

QString qpath(const fs::path& p) {
    const auto u8 = p.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u8.data()), static_cast<qsizetype>(u8.size()));
}

bool names_xml_file(const std::string& name) {
    return name.size() >= 4 && text::iequals_ascii(std::string_view(name).substr(name.size() - 4), ".xml");
}

// The creation time where the file system keeps one, the last change otherwise.
std::int64_t born_at(const QFileInfo& info) {
    const QDateTime birth = info.birthTime();
    return (birth.isValid() ? birth : info.lastModified()).toMSecsSinceEpoch();
}

}  // namespace

FileIdentity identify_file(const fs::path& file) {
    // Only regular files: a FIFO or a device in a watched folder must not
    // block or stream into the hash.
    try {
        platform::RegularFile f = platform::RegularFile::open(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[64 * 1024];
        std::int64_t hashed = 0;
        while (hashed < HASHED_BYTES) {
            const std::size_t n =
                f.read(buffer, static_cast<std::size_t>(std::min<std::int64_t>(sizeof buffer, HASHED_BYTES - hashed)));
            if (n == 0) {
                break;
            }
            hash.addData(QByteArrayView(buffer, static_cast<qsizetype>(n)));
            hashed += static_cast<std::int64_t>(n);
        }
        return {static_cast<std::int64_t>(f.size()), hash.result().toHex().toStdString()};
    } catch (const std::system_error&) {
        return {};
    }
}

MissedFiles find_missed_files(const std::vector<fs::path>& folders, std::int64_t since, std::int64_t until,
                              Journal& journal, std::size_t limit) {
    std::vector<MissedFile> found;
    // A folder flooded with files costs a count, not memory without bound.
    const std::size_t kept_at_most = limit * 20;
    std::size_t not_kept = 0;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& entry = it->path();
            const auto name = entry.filename().u8string();
            if (!names_xml_file(std::string(name.begin(), name.end())) || !it->is_regular_file(ec)) {
                continue;
            }
            const QFileInfo info(qpath(entry));
            const std::int64_t born = born_at(info);
            if (born <= since || born > until) {
                continue;
            }
            if (found.size() >= kept_at_most) {
                ++not_kept;
                continue;
            }
            const FileIdentity id = identify_file(entry);
            if (id.size < 0) {
                continue;
            }
            MissedFile file{entry.string(), born, id.size, id.content_hash};
            if (!journal.knows_file(file.path, file.content_hash)) {
                found.push_back(std::move(file));
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const MissedFile& a, const MissedFile& b) {
        return a.born != b.born ? a.born < b.born : a.path < b.path;
    });
    MissedFiles missed;
    missed.more = not_kept;
    if (found.size() > limit) {
        missed.more += found.size() - limit;
        found.resize(limit);
    }
    missed.files = std::move(found);
    return missed;
}

std::string catch_up_question(std::size_t count) {
    if (count == 1) {
        return "1 notification file arrived while Brenvik was not running. Send it now?";
    }
    return std::to_string(count) + " notification files arrived while Brenvik was not running. Send them now?";
}

}  // namespace brenvik::history
