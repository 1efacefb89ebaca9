#include "util/data_url.h"

#include <QByteArray>
#include <QMimeDatabase>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace brenvik {
namespace {

std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

[[noreturn]] void throw_read_error(int error, const std::string& file_path) {
    throw std::runtime_error(std::string(std::strerror(error)) + ": " + file_path);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Appends the base64 text of `n` bytes. Only the last call of a file may pass
// a length that is not a multiple of 3, so padding appears only at the end.
void append_base64(std::string& out, const unsigned char* bytes, std::size_t n) {
    const QByteArray encoded =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)).toBase64();
    out.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

}  // namespace

std::optional<std::string> guess_mime_type(const std::string& file_name) {
    static const QMimeDatabase db;
    const QString name = QString::fromStdString(to_path(file_name).filename().string());
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return std::nullopt;
    }
    return type.name().toStdString();
}

std::string file_to_base64_url(const std::string& file_path) {
    const auto path = to_path(file_path);
    std::error_code ec;
    if (file_path.empty() || !std::filesystem::exists(path, ec)) {
        throw FileNotFoundError("File not found: " + file_path);
    }
    if (std::filesystem::is_directory(path, ec)) {
        throw_read_error(EISDIR, file_path);
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw_read_error(errno, file_path);
    }

    const std::string prefix = "data:" + guess_mime_type(file_path).value_or("application/octet-stream") + ";base64,";
    std::string url;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) {
        url.reserve(prefix.size() + (size + 2) / 3 * 4 + 1);
    }
    url = prefix;

    // Read in blocks of a multiple of 3 bytes and encode each straight into
    // the result: the file's bytes are never held whole next to their text.
    constexpr std::size_t block = 3 * 64 * 1024;
    auto buffer = std::make_unique<unsigned char[]>(block);
    std::size_t filled = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.get() + filled, 1, block - filled, file.get());
        filled += got;
        if (filled == block) {
            append_base64(url, buffer.get(), filled);
            filled = 0;
        }
        if (got == 0) {
            if (std::ferror(file.get())) {
                throw_read_error(errno ? errno : EIO, file_path);
            }
            break;
        }
    }
    if (filled > 0) {
        append_base64(url, buffer.get(), filled);
    }
    return url;
}

}  // namespace brenvik
