#include "util/data_url.h"

#include "tests/support/temp_dir.h"

#include <QByteArray>

#include <gtest/gtest.h>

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

TEST(FileToBase64Url, large_file_matches_a_whole_encoding_without_line_breaks) {
    TempDir dir;
    // Sizes around the reading block so padding appears only at the very end.
    for (const std::size_t size : {std::size_t{3 * 64 * 1024}, std::size_t{3 * 64 * 1024 + 1}, std::size_t{1000003}}) {
        std::string content(size, '\0');
        std::mt19937 random(static_cast<unsigned>(size));
        for (auto& ch : content) ch = static_cast<char>(random());
        const std::string expected =
            "data:application/pdf;base64," +
            QByteArray(content.data(), static_cast<qsizetype>(content.size())).toBase64().toStdString();
        const std::string url = url_of(dir, "big.pdf", content);
        EXPECT_EQ(url.size(), expected.size());
        EXPECT_TRUE(url == expected) << size;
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
