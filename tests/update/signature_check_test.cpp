// The minisign check that every platform's publisher check begins with. The
// signatures are made in the test with libsodium, so the cases run under Wine
// too; the last suite checks that format against the real minisign tool.
#include "platform/signature_check.h"
#include "platform/minisign.h"

#include "tests/support/temp_dir.h"
#include "tests/update/minisign_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace brenvik {
namespace {

using testing::MinisignKey;
using testing::read_file;
using testing::SodiumMinisignKey;
using testing::TempDir;
using testing::write_file;

// The check shared by all platforms; Windows adds Authenticode after it
// (tests/platform/signature_check_windows.cpp).
platform::SignatureVerdict verify_publisher_signature(const std::filesystem::path& file, const std::string& signature,
                                                      const std::vector<std::string>& accepted_keys) {
    auto verdict = minisign::verify(file, signature, accepted_keys);
    return {verdict.accepted, std::move(verdict.reason)};
}

// One publisher and one stranger per suite.
class SignatureCheck : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share both pairs. The pointers
    // are static because this function has no fixture object to store them in.
    static void SetUpTestSuite() {
        publisher_ = new SodiumMinisignKey;
        stranger_ = new SodiumMinisignKey;
    }
    static void TearDownTestSuite() {
        delete stranger_;
        delete publisher_;
    }

    // The path is the same on every call within a test, so a second call replaces the content. A
    // signature has to be made after the call whose content it should cover.
    std::filesystem::path installer(const std::string& content) {
        const auto path = files_.path() / "installer.run";
        write_file(path, content);
        return path;
    }

    static SodiumMinisignKey* publisher_;
    static SodiumMinisignKey* stranger_;
    TempDir files_;
};
SodiumMinisignKey* SignatureCheck::publisher_ = nullptr;
SodiumMinisignKey* SignatureCheck::stranger_ = nullptr;

TEST_F(SignatureCheck, accepts_prehashed_and_legacy_signatures_of_any_size) {
    struct Case {
        std::size_t size;
        bool legacy;
    };
    // An empty file, one of a few bytes and a large one, each in both forms, so that neither
    // reading in pieces nor reading nothing at all changes the result.
    for (const Case c :
         {Case{0, false}, Case{0, true}, Case{5, false}, Case{5, true}, Case{300000, false}, Case{300000, true}}) {
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            // The cast wraps at 256: the bytes run 3, 10, 17 and so on, and i = 37 gives 262,
            // stored as 6. As 7 is odd, all 256 values occur before the pattern repeats, zero and
            // high bytes among them.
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
    // The stranger's key comes first, so the check has to go on after a key that does not fit. The
    // next call passes the whole key file, comment line included, as one entry.
    EXPECT_TRUE(
        verify_publisher_signature(file, sig, {stranger_->public_key_line(), publisher_->public_key_line()}).accepted);
    EXPECT_TRUE(verify_publisher_signature(file, sig, {publisher_->public_key_file_text()}).accepted);
}

TEST_F(SignatureCheck, refuses_a_signature_from_a_key_not_accepted) {
    const auto file = installer("payload");
    const auto verdict = verify_publisher_signature(file, stranger_->sign(file), {publisher_->public_key_line()});
    EXPECT_FALSE(verdict.accepted);
    EXPECT_FALSE(verdict.reason.empty());
    // With no accepted keys even a genuine signature is refused; an empty list does not mean that
    // any key will do.
    EXPECT_FALSE(verify_publisher_signature(file, publisher_->sign(file), {}).accepted);
}

TEST_F(SignatureCheck, refuses_a_file_changed_after_signing_in_both_forms) {
    for (const bool legacy : {false, true}) {
        const auto file = installer("original payload");
        const auto sig = publisher_->sign(file, legacy);
        // Only the last letter changes and the length stays the same, so a check of the size alone
        // would miss it.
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
    // Both texts have 11 characters, so the layout is kept. The file and its own signature are
    // still right, and just the second signature, which covers the comment, can expose the change;
    // the expected reason tells the two apart.
    sig.replace(at, 11, "version 9.9");
    const auto verdict = verify_publisher_signature(file, sig, {publisher_->public_key_line()});
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.reason, "the signature's trusted comment does not match");
}

TEST_F(SignatureCheck, refuses_malformed_signatures) {
    const auto file = installer("payload");
    const std::string good = publisher_->sign(file);
    // Returns line n of the good signature, counted from 0 and without its line break: 0 is the
    // untrusted comment, 1 the signature, 2 the trusted comment, 3 the global signature. For a
    // line past the end, find() fails and the search would start again at 0, so n must stay within
    // 3.
    const auto line = [&](int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) {
            start = good.find('\n', start) + 1;
        }
        return good.substr(start, good.find('\n', start) - start);
    };
    // Each case spoils one thing and takes the rest from the good text. The first three characters
    // of the signature line carry the two algorithm bytes, which is why the last case replaces
    // exactly those.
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
    // The fixed signature below covers exactly these bytes, line break included; changing the text
    // makes the first assertion fail.
    const auto file = installer("Brenvik installer fuzz seed\n");
    const std::string key = "RWSpXvNuUcRJBN+LKn8D2LCUFdZwJfrsxfckwDwkbhw3BbF/TiTPbeO9";
    const std::string good =
        "untrusted comment: signature from minisign secret key\n"
        "RUSpXvNuUcRJBIiImR6y/XMDJOZWOvXTqyd1qZAmzUFFL9SEd/r3D+JdYaHphVOfa6VBYzLwD0jTqU/DKWpU3qVRsVgT7bnjLgc=\n"
        "trusted comment: brenvik 7.2 installer\n"
        "nEFSoNfqQosCOiSbc9H9ltdLVb4hLiykjq7Iv9UZADltOAd9mkTpgNO18XObwaqvReEnkjXX6/gEVk+Snj4IBQ==\n";
    // The genuine piece must occur in the text: replace() throws when find() returns npos, so a
    // mistyped case cannot pass unnoticed.
    const auto replaced = [](std::string text, std::string_view genuine, std::string_view other) {
        return text.replace(text.find(genuine), genuine.size(), other);
    };
    ASSERT_TRUE(verify_publisher_signature(file, good, {key}).accepted);
    // Each case puts a byte with its high bit set where one "/" was, and leaves the rest alone.
    // 0xAF, for example, is "/" (0x2F) with that bit added.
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
    // Removed only after signing, because sign() reads the file.
    std::filesystem::remove(file);
    EXPECT_FALSE(verify_publisher_signature(file, sig, {publisher_->public_key_line()}).accepted);
}

// The real minisign tool (Linux only: the Debian package's command): its
// signatures pass the platform's check, and it accepts the signatures the
// cases above are made with, so they test minisign's format and not a copy
// of the checker's own reading of it.
class SignatureCheckMinisignTool : public ::testing::Test {
protected:
    std::filesystem::path installer(const std::string& content) {
        const auto path = files_.path() / "installer.run";
        write_file(path, content);
        return path;
    }
    // Whether `minisign -V` accepts `signature` of `file` by `public_key_file`.
    bool tool_accepts(const std::filesystem::path& file, const std::string& signature,
                      const std::string& public_key_file) {
        // Both files are overwritten on each call, so a call leaves nothing that the next one
        // could use by mistake.
        write_file(files_.path() / "key.pub", public_key_file);
        write_file(files_.path() / "file.minisig", signature);
        const std::string command = "minisign -V -q -p '" + (files_.path() / "key.pub").string() + "' -m '" +
                                    file.string() + "' -x '" + (files_.path() / "file.minisig").string() +
                                    "' </dev/null >/dev/null 2>&1";
        // The shell also returns a non-zero status when it cannot run the command, so false alone
        // does not prove a refusal. The test therefore expects an accepted signature beside each
        // refused one.
        return std::system(command.c_str()) == 0;
    }
    TempDir files_;
};

TEST_F(SignatureCheckMinisignTool, the_tools_signatures_pass_and_its_refusals_hold) {
    const MinisignKey publisher(files_.path(), "publisher");
    const MinisignKey stranger(files_.path(), "stranger");
    for (const bool legacy : {false, true}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{300000}}) {
            const auto file = installer(std::string(size, 'x'));
            // The qualified name calls the platform's own function, not the wrapper of the same
            // name at the top.
            const auto verdict =
                platform::verify_publisher_signature(file, publisher.sign(file, legacy), {publisher.public_key_line()});
            EXPECT_TRUE(verdict.accepted) << "size " << size << " legacy " << legacy << ": " << verdict.reason;
            EXPECT_FALSE(
                platform::verify_publisher_signature(file, stranger.sign(file, legacy), {publisher.public_key_line()})
                    .accepted);
        }
        // The path is that of the size loop's files, so this replaces the last of them before
        // signing. The change that follows keeps the length.
        const auto file = installer("payload");
        const auto signature = publisher.sign(file, legacy);
        write_file(file, "payloaD");
        EXPECT_FALSE(
            platform::verify_publisher_signature(file, signature, {publisher.public_key_file_text()}).accepted);
    }
}

TEST_F(SignatureCheckMinisignTool, the_tool_accepts_the_test_signatures) {
    // This fixture has no shared pairs, so the test makes its own; the stranger shows that the
    // tool really compares keys.
    const SodiumMinisignKey publisher;
    const SodiumMinisignKey stranger;
    for (const bool legacy : {false, true}) {
        const auto file = installer(std::string(300001, 'y'));
        EXPECT_TRUE(tool_accepts(file, publisher.sign(file, legacy, "version 7.2"), publisher.public_key_file_text()))
            << "legacy " << legacy;
        EXPECT_FALSE(tool_accepts(file, stranger.sign(file, legacy), publisher.public_key_file_text()))
            << "legacy " << legacy;
    }
}

}  // namespace
}  // namespace brenvik
