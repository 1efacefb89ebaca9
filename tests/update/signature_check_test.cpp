#include "platform/signature_check.h"

#include "tests/support/temp_dir.h"
#include "tests/update/minisign_keys.h"

#include <gtest/gtest.h>

#include <functional>

namespace brenvik {
namespace {

using platform::verify_publisher_signature;
using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Key generation takes a moment; one publisher and one stranger per suite.
class SignatureCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        publisher_ = new MinisignKey(dir_->path(), "publisher");
        stranger_ = new MinisignKey(dir_->path(), "stranger");
    }
    static void TearDownTestSuite() {
        delete stranger_;
        delete publisher_;
        delete dir_;
    }

    std::filesystem::path installer(const std::string& content) {
        const auto path = files_.path() / "installer.run";
        write_file(path, content);
        return path;
    }

    static TempDir* dir_;
    static MinisignKey* publisher_;
    static MinisignKey* stranger_;
    TempDir files_;
};
TempDir* SignatureCheck::dir_ = nullptr;
MinisignKey* SignatureCheck::publisher_ = nullptr;
MinisignKey* SignatureCheck::stranger_ = nullptr;

TEST_F(SignatureCheck, accepts_prehashed_and_legacy_signatures_of_any_size) {
    struct Case {
        std::size_t size;
        bool legacy;
    };
    for (const Case c :
         {Case{0, false}, Case{0, true}, Case{5, false}, Case{5, true}, Case{300000, false}, Case{300000, true}}) {
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>(i * 7 + 3);
        }
        const auto file = installer(content);
        const auto verdict =
            verify_publisher_signature(file, publisher_->sign(file, c.legacy), {publisher_->public_key_line()});
        EXPECT_TRUE(verdict.accepted) << "size " << c.size << " legacy " << c.legacy << ": " << verdict.reason;
    }
}

TEST_F(SignatureCheck, finds_the_signing_key_among_several_and_takes_whole_key_files) {
    const auto file = installer("payload");
    const auto sig = publisher_->sign(file);
    EXPECT_TRUE(
        verify_publisher_signature(file, sig, {stranger_->public_key_line(), publisher_->public_key_line()}).accepted);
    EXPECT_TRUE(verify_publisher_signature(file, sig, {publisher_->public_key_file_text()}).accepted);
}

TEST_F(SignatureCheck, refuses_a_signature_from_a_key_not_accepted) {
    const auto file = installer("payload");
    const auto verdict = verify_publisher_signature(file, stranger_->sign(file), {publisher_->public_key_line()});
    EXPECT_FALSE(verdict.accepted);
    EXPECT_FALSE(verdict.reason.empty());
    EXPECT_FALSE(verify_publisher_signature(file, publisher_->sign(file), {}).accepted);
}

TEST_F(SignatureCheck, refuses_a_file_changed_after_signing_in_both_forms) {
    for (const bool legacy : {false, true}) {
        const auto file = installer("original payload");
        const auto sig = publisher_->sign(file, legacy);
        write_file(file, "original payloaD");
        const auto verdict = verify_publisher_signature(file, sig, {publisher_->public_key_line()});
        EXPECT_FALSE(verdict.accepted) << "legacy " << legacy;
        EXPECT_EQ(verdict.reason, "the signature does not match the file");
    }
}

TEST_F(SignatureCheck, refuses_an_altered_trusted_comment) {
    const auto file = installer("payload");
    auto sig = publisher_->sign(file, false, "version 7.2");
    const auto at = sig.find("version 7.2");
    ASSERT_NE(at, std::string::npos);
    sig.replace(at, 11, "version 9.9");
    const auto verdict = verify_publisher_signature(file, sig, {publisher_->public_key_line()});
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.reason, "the signature's trusted comment does not match");
}

TEST_F(SignatureCheck, refuses_malformed_signatures) {
    const auto file = installer("payload");
    const std::string good = publisher_->sign(file);
    const auto line = [&](int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) {
            start = good.find('\n', start) + 1;
        }
        return good.substr(start, good.find('\n', start) - start);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"an HTML error page", "<html><body>Not Found</body></html>\n"},
        {"only two lines", line(0) + "\n" + line(1) + "\n"},
        {"signature line not base64", line(0) + "\n" + "!!!" + line(1).substr(3) + "\n" + line(2) + "\n" + line(3)},
        {"signature line cut short", line(0) + "\n" + line(1).substr(0, 40) + "\n" + line(2) + "\n" + line(3)},
        {"global signature missing", line(0) + "\n" + line(1) + "\n" + line(2) + "\n"},
        {"no trusted comment prefix", line(0) + "\n" + line(1) + "\nrelease\n" + line(3)},
        {"unknown algorithm", line(0) + "\n" + "RXX" + line(1).substr(3) + "\n" + line(2) + "\n" + line(3)},
    };
    for (const auto& [name, text] : cases) {
        const auto verdict = verify_publisher_signature(file, text, {publisher_->public_key_line()});
        EXPECT_FALSE(verdict.accepted) << name;
    }
    // The unchanged text still passes, so each refusal above is due to its change.
    EXPECT_TRUE(verify_publisher_signature(file, good, {publisher_->public_key_line()}).accepted);
}

// libsodium's base64 decoder reads every byte with its high bit set as "/",
// so a line with 0xAF where the genuine one has "/" decoded to the genuine
// bytes. A fixed key pair's signature, because the lines need a "/".
TEST_F(SignatureCheck, refuses_base64_lines_with_bytes_outside_the_alphabet) {
    const auto file = installer("Brenvik installer fuzz seed\n");
    const std::string key = "RWSpXvNuUcRJBN+LKn8D2LCUFdZwJfrsxfckwDwkbhw3BbF/TiTPbeO9";
    const std::string good =
        "untrusted comment: signature from minisign secret key\n"
        "RUSpXvNuUcRJBIiImR6y/XMDJOZWOvXTqyd1qZAmzUFFL9SEd/r3D+JdYaHphVOfa6VBYzLwD0jTqU/DKWpU3qVRsVgT7bnjLgc=\n"
        "trusted comment: brenvik 7.2 installer\n"
        "nEFSoNfqQosCOiSbc9H9ltdLVb4hLiykjq7Iv9UZADltOAd9mkTpgNO18XObwaqvReEnkjXX6/gEVk+Snj4IBQ==\n";
    const auto replaced = [](std::string text, std::string_view genuine, std::string_view other) {
        return text.replace(text.find(genuine), genuine.size(), other);
    };
    ASSERT_TRUE(verify_publisher_signature(file, good, {key}).accepted);
    const struct {
        const char* name;
        std::string signature;
        std::string key;
    } cases[] = {
        {"signature line", replaced(good, "jTqU/", "jTqU\xAF"), key},
        {"global signature line", replaced(good, "XX6/", "XX6\xFF"), key},
        {"public key line", good, replaced(key, "BbF/", "BbF\x80")},
    };
    for (const auto& c : cases) {
        const auto verdict = verify_publisher_signature(file, c.signature, {c.key});
        EXPECT_FALSE(verdict.accepted) << c.name;
    }
}

TEST_F(SignatureCheck, refuses_a_missing_file) {
    const auto file = installer("payload");
    const auto sig = publisher_->sign(file);
    std::filesystem::remove(file);
    EXPECT_FALSE(verify_publisher_signature(file, sig, {publisher_->public_key_line()}).accepted);
}

}  // namespace
}  // namespace brenvik
