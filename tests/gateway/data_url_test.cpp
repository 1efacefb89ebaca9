#include "app/gateway/data_url.h"

#include "tests/support/temp_dir.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <chrono>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>

namespace brenvik {
namespace {

using testing::TempDir;
using testing::write_file;

std::string url_of(const TempDir& dir, const std::string& name, const std::string& content) {
    write_file(dir / name, content);
    return file_to_base64_url((dir / name).string());
}

TEST(FileToBase64Url, empty_pdf_gives_prefix_only) {
    TempDir dir;
    EXPECT_EQ(url_of(dir, "empty.pdf", ""), "data:application/pdf;base64,");
}

TEST(FileToBase64Url, mime_type_comes_from_the_extension) {
    TempDir dir;
    EXPECT_EQ(url_of(dir, "a.PDF", "x"), "data:application/pdf;base64,eA==");
    EXPECT_EQ(url_of(dir, "a.xyzunknown", "x"), "data:application/octet-stream;base64,eA==");
    EXPECT_EQ(url_of(dir, "noextension", "x"), "data:application/octet-stream;base64,eA==");
    EXPECT_EQ(url_of(dir, "a.png", "x"), "data:image/png;base64,eA==");
}

TEST(FileToBase64Url, encodes_standard_padded_base64) {
    TempDir dir;
    // RFC 4648 test vectors, plus bytes that use "+" and "/".
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},         {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"}};
    for (const auto& [raw, b64] : vectors) {
        EXPECT_EQ(url_of(dir, "v.pdf", raw), "data:application/pdf;base64," + b64) << raw;
    }
}

std::string random_bytes(std::size_t size) {
    std::string content(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& ch : content) ch = static_cast<char>(random());
    return content;
}

std::string qt_url(const std::string& content) {
    return "data:application/pdf;base64," +
           QByteArray(content.data(), static_cast<qsizetype>(content.size())).toBase64().toStdString();
}

TEST(FileToBase64Url, short_files_of_every_length_to_a_few_groups_match_qt) {
    TempDir dir;
    for (std::size_t size = 0; size <= 7; ++size) {
        const std::string content = random_bytes(size);
        EXPECT_EQ(url_of(dir, "s.pdf", content), qt_url(content)) << size;
    }
}

TEST(FileToBase64Url, every_byte_value_in_every_position_of_a_group_matches_qt) {
    TempDir dir;
    std::string content;
    for (int shift = 0; shift < 3; ++shift) {
        content.append(std::size_t(shift), 'x');
        for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(url_of(dir, "all.pdf", content), qt_url(content));
}

TEST(FileToBase64Url, large_file_matches_a_whole_encoding_without_line_breaks) {
    TempDir dir;
    // Sizes around the reading block (768 KiB) so padding appears only at the
    // very end, never where one block's text meets the next.
    constexpr std::size_t block = 3 * 256 * 1024;
    for (const std::size_t size : {block - 1, block, block + 1, block + 2, 2 * block + 4, std::size_t{1000003}}) {
        const std::string content = random_bytes(size);
        const std::string expected = qt_url(content);
        const std::string url = url_of(dir, "big.pdf", content);
        EXPECT_EQ(url.size(), expected.size());
        EXPECT_TRUE(url == expected) << size;
        EXPECT_EQ(url.find('='), size % 3 == 0 ? std::string::npos : expected.size() - (3 - size % 3)) << size;
    }
}

// Each width of the encoder's steps (as far as this processor has them),
// over every length that ends one step's loop and begins the next one's, and
// every byte value in every position of a step.
TEST(Base64Encoder, each_vector_width_matches_qt_for_every_length_and_byte_position) {
    TempDir dir;
    std::string all_values;
    for (int shift = 0; shift < 24; ++shift) {
        for (int b = 0; b < 256; ++b) all_values.push_back(static_cast<char>((b * 7 + shift) & 0xFF));
    }
    for (const int width : {32, 16, 0}) {
        limit_base64_vector_width(width);
        for (std::size_t size = 0; size <= 130; ++size) {
            const std::string content = random_bytes(size);
            EXPECT_EQ(url_of(dir, "w.pdf", content), qt_url(content)) << "width " << width << ", size " << size;
        }
        EXPECT_EQ(url_of(dir, "w.pdf", all_values), qt_url(all_values)) << width;
    }
    limit_base64_vector_width(32);
}

TEST(FileToBase64Url, missing_file_fails_with_file_not_found) {
    TempDir dir;
    const std::string path = (dir / "missing.pdf").string();
    try {
        file_to_base64_url(path);
        FAIL() << "no failure";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found: " + path);
    }
}

TEST(FileToBase64Url, folder_fails_with_reading_error_not_file_not_found) {
    TempDir dir;
    try {
        file_to_base64_url(dir.path().string());
        FAIL() << "no failure";
    } catch (const FileNotFoundError&) {
        FAIL() << "a folder exists";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
    }
}

// The whole data URL as a reader hands it out when asked for `room` bytes at
// a time.
std::string read_all(DataUrlReader& reader, std::size_t room) {
    std::string out;
    std::string buffer(room, '\0');
    for (;;) {
        const std::size_t got = reader.read(out.size(), buffer.data(), room);
        if (got == 0) {
            return out;
        }
        out.append(buffer, 0, got);
    }
}

TEST(DataUrlReader, gives_the_string_form_for_sizes_around_every_block_edge_and_any_room) {
    TempDir dir;
    constexpr std::size_t block = DataUrlReader::BLOCK_BYTES;
    // curl asks for up to 1 MiB at a time; odd rooms cut groups and the
    // prefix anywhere.
    const std::size_t rooms[] = {1 << 20, 1, 5, 4 * 1024 + 3, block / 3 * 4 + 1};
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                                   block - 1, block, block + 1, 3 * block + 2}) {
        const std::string content = random_bytes(size);
        write_file(dir / "doc.pdf", content);
        const DataUrlDocument document = DataUrlDocument::open((dir / "doc.pdf").string());
        const std::string expected = qt_url(content);
        ASSERT_EQ(document.data_url_size(), expected.size()) << size;
        for (const std::size_t room : rooms) {
            if (room < 64 && size > 64) {
                continue;  // byte by byte through megabytes proves nothing more
            }
            DataUrlReader reader(document);
            EXPECT_TRUE(read_all(reader, room) == expected) << "size " << size << ", room " << room;
        }
        // A reader may start anywhere, as curl does when it rewinds.
        DataUrlReader reader(document);
        std::string tail(expected.size(), '\0');
        const std::size_t from = expected.size() / 2 + 1;
        std::size_t got = 0;
        while (from + got < expected.size()) {
            got += reader.read(from + got, tail.data() + got, 1 << 20);
        }
        EXPECT_TRUE(tail.substr(0, got) == expected.substr(from)) << size;
    }
}

TEST(DataUrlReader, each_reading_of_one_document_gives_the_same_text) {
    TempDir dir;
    const std::string content = random_bytes(100'000);
    write_file(dir / "doc.pdf", content);
    const DataUrlDocument document = DataUrlDocument::open((dir / "doc.pdf").string());
    for (int i = 0; i < 3; ++i) {
        DataUrlReader reader(document);
        EXPECT_TRUE(read_all(reader, 1 << 20) == qt_url(content));
    }
}

// Changes made to the document's file after it was opened, before or while
// it is read.
struct Change {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;
};

const Change kChanges[] = {
    {"grown", [](const auto& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
    {"shrunk", [](const auto& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
    {"emptied", [](const auto& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }},
    {"rewritten in place, same size",
     [](const auto& p) {
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(10);
         f << "XYZ";
         f.close();
         // Set a modification time that differs whatever the clock's grain.
         std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
     }},
    {"moved away to another name",
     [](const auto& p) { std::filesystem::rename(p, std::filesystem::path(p.string() + ".moved")); }},
    {"replaced by another file", [](const auto& p) { testing::replace_by_another_file(p); }}};

// Each change, made before the first reading and in the middle of one, fails
// the reading with DocumentChangedError before the whole text is out.
void expect_each_change_fails_before_the_last_bytes(const TempDir& dir, std::span<const Change> changes) {
    for (const Change& change : changes) {
        for (const bool mid_read : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + (mid_read ? ", while read" : ", before reading"));
            const auto path = dir / "doc.pdf";
            const std::string content = random_bytes(3 * DataUrlReader::BLOCK_BYTES);
            write_file(path, content);
            const DataUrlDocument document = DataUrlDocument::open(path.string());
            DataUrlReader reader(document);
            std::string out(1 << 20, '\0');
            std::uint64_t offset = 0;
            if (mid_read) {
                offset = reader.read(0, out.data(), out.size());
                ASSERT_GT(offset, 0u);
            }
            change.apply(path);
            try {
                for (;;) {
                    const std::size_t got = reader.read(offset, out.data(), out.size());
                    ASSERT_NE(got, 0u) << "the whole text was handed out";
                    offset += got;
                }
            } catch (const DocumentChangedError& e) {
                EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
            }
            EXPECT_LT(offset, document.data_url_size());
        }
    }
}

TEST(DataUrlReader, a_document_changed_after_opening_fails_before_its_last_bytes) {
    TempDir dir;
    expect_each_change_fails_before_the_last_bytes(dir, kChanges);
}

TEST(DataUrlReader, a_document_removed_after_opening_fails_before_its_last_bytes) {
    TempDir dir;
    const Change removed[] = {{"removed", [](const auto& p) { std::filesystem::remove(p); }}};
    expect_each_change_fails_before_the_last_bytes(dir, removed);
}

// Reads the whole data URL with one new reader, in pieces of `piece` bytes,
// going back to the start once after `rewind_at` bytes when that is set.
std::string read_through(const DataUrlDocument& document, std::size_t piece, std::uint64_t rewind_at = 0) {
    DataUrlReader reader(document);
    std::string text;
    std::string out(piece, '\0');
    bool rewound = rewind_at == 0;
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = reader.read(offset, out.data(), out.size());
        if (got == 0) {
            return text;
        }
        offset += got;
        text.append(out.data(), got);
        if (!rewound && offset >= rewind_at) {
            rewound = true;
            offset = 0;
            text.clear();
        }
    }
}

// A rewrite that keeps the size and puts the modification time back leaves
// the identity as it was; the bytes tell it, and a later reading stops
// before its last bytes.
TEST(DataUrlReader, a_later_reading_of_other_bytes_than_the_first_fails_before_its_last_bytes) {
    TempDir dir;
    const auto path = dir / "doc.pdf";
    const std::string content = random_bytes(2 * DataUrlReader::BLOCK_BYTES + 5);
    write_file(path, content);
    // A time in whole seconds, which every file system stores exactly, so
    // that putting it back leaves the identity as it was.
    const auto written = std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(path));
    std::filesystem::last_write_time(path, written);
    const DataUrlDocument document = DataUrlDocument::open(path.string());

    // Pieces that cut base64 groups, and a rewind, read the same bytes.
    const std::string whole = read_through(document, 1 << 20);
    EXPECT_EQ(read_through(document, 1001), whole);
    EXPECT_EQ(read_through(document, 4096, DataUrlReader::BLOCK_BYTES + 7), whole);
    EXPECT_EQ(document.changes_found(), 0u);

    std::string other = content;
    other[DataUrlReader::BLOCK_BYTES / 2] ^= 0x20;
    write_file(path, other);
    std::filesystem::last_write_time(path, written);
    ASSERT_EQ(platform::identity_at(path), document.file().current_identity()) << "the identity tells it already";
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1001}}) {
        DataUrlReader reader(document);
        std::string out(piece, '\0');
        std::uint64_t offset = 0;
        try {
            for (;;) {
                const std::size_t got = reader.read(offset, out.data(), out.size());
                ASSERT_NE(got, 0u) << "the whole text was handed out";
                offset += got;
            }
        } catch (const DocumentChangedError& e) {
            EXPECT_EQ(std::string(e.what()), "document changed during sending: " + path.string());
        }
        EXPECT_LT(offset, document.data_url_size());
    }
    EXPECT_EQ(document.changes_found(), 2u);
}

TEST(DataUrlDocument, refuses_what_file_to_base64_url_refuses) {
    TempDir dir;
    EXPECT_THROW(DataUrlDocument::open((dir / "missing.pdf").string()), FileNotFoundError);
    EXPECT_THROW(DataUrlDocument::open(""), FileNotFoundError);
    try {
        DataUrlDocument::open(dir.path().string());
        FAIL() << "a folder opened";
    } catch (const FileNotFoundError&) {
        FAIL() << "a folder exists";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
    }
}

TEST(GuessMimeType, gives_nothing_when_no_type_is_known) {
    EXPECT_EQ(guess_mime_type("/x/report.pdf"), "application/pdf");
    EXPECT_EQ(guess_mime_type("/x.pdf/report"), std::nullopt);  // a folder's extension does not count
    EXPECT_EQ(guess_mime_type("report.zzzz"), std::nullopt);
}

}  // namespace
}  // namespace brenvik
