#include "util/data_url.h"

#include "tests/support/temp_dir.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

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

TEST(FileToBase64Url, only_regular_files_are_read) {
    // /proc entries call themselves regular files, report a size of 0 and
    // hold whatever the kernel has (a process's environment): no documents.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.pdf");
    const std::string refused[] = {"/proc/self/environ", "/proc/self/cmdline", "/dev/urandom",
                                   (dir / "pipe.pdf").string(), (dir / "zero.pdf").string()};
    for (const auto& path : refused) {
        try {
            file_to_base64_url(path);
            ADD_FAILURE() << "read " << path;
        } catch (const FileNotFoundError&) {
            ADD_FAILURE() << path << " exists";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "not a regular file: " + path);
        }
    }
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

TEST(GuessMimeType, gives_nothing_when_no_type_is_known) {
    EXPECT_EQ(guess_mime_type("/x/report.pdf"), "application/pdf");
    EXPECT_EQ(guess_mime_type("/x.pdf/report"), std::nullopt);  // a folder's extension does not count
    EXPECT_EQ(guess_mime_type("report.zzzz"), std::nullopt);
}

}  // namespace
}  // namespace brenvik
