// The Windows publisher check: minisign as everywhere, then Authenticode on
// the file itself. Wine and Windows both refuse an unsigned program with
// TRUST_E_NOSIGNATURE.
#include "platform/signature_check.h"
#include "platform/windows/authenticode.h"
#include "platform/windows/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_self_process.h"

#include <sodium.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

namespace brenvik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The buffer is sized by sodium_base64_ENCODED_LEN, which counts the closing NUL. The 42 bytes of
// a key line therefore ask for 57 characters, of which 56 are text.
std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL; left in, it would sit in the middle of the signature text, just before the
    // line feed that sign() appends.
    text.resize(text.size() - 1);
    return text;
}

// A minisign key pair made with libsodium, signing in minisign's prehashed form.
class Publisher {
public:
    // The key pair is random on each construction, so two publishers differ in their keys as well
    // as their ids. sodium_init must have run first, which is why each test begins with it. All
    // eight id bytes take the one character.
    explicit Publisher(char id) {
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        key_id_.fill(static_cast<unsigned char>(id));
    }
    // Packs the two-byte tag, the 8-byte id and the 32-byte public key. The tag here is "Ed",
    // while sign() writes "ED", the mark of a signature over a hash.
    std::string key_line() const { return base64("Ed" + bytes(key_id_) + bytes(public_key_)); }
    // Signs the 64-byte BLAKE2b hash of the file as it is at the time of the call, so a later
    // change to the file makes the result stale. The first base64 line holds 2 + 8 + 64 = 74
    // bytes.
    std::string sign(const std::filesystem::path& file) const {
        const std::string content = read_file(file);
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(content.data()),
                           content.size(), nullptr, 0);
        const std::string signature = detached(bytes(digest));
        const std::string comment = "release";
        // The second signature covers the first signature's raw bytes followed by the trusted
        // comment, so neither can be exchanged alone. The untrusted comment is covered by nothing.
        return "untrusted comment: test\n" + base64("ED" + bytes(key_id_) + signature) +
               "\ntrusted comment: " + comment + "\n" + base64(detached(signature + comment)) + "\n";
    }

private:
    template <std::size_t N>
    static std::string bytes(const std::array<unsigned char, N>& a) {
        // The length is passed explicitly because keys, hashes and signatures may contain zero
        // bytes, at which a plain C string would end.
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    std::string detached(const std::string& message) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        // The length output may be null: an Ed25519 signature always fills the whole
        // crypto_sign_BYTES array.
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret_key_.data());
        return bytes(signature);
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

// An unsigned program: a copy of this test executable.
std::filesystem::path unsigned_installer(const TempDir& dir) {
    // The accented letter makes each check that opens this file cope with a name outside ASCII.
    const auto path = dir.path() / L"Brenvik-Setup-\u00e9.exe";
    EXPECT_TRUE(::CopyFileW(self_path().c_str(), path.c_str(), FALSE));
    return path;
}

TEST(SignatureCheckWindows, authenticode_refuses_an_unsigned_program_and_a_missing_file_with_the_system_text) {
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const auto refusal = platform::authenticode_refusal(unsigned_installer(dir));
    ASSERT_TRUE(refusal);
    EXPECT_FALSE(refusal->empty());
    // A file that cannot be opened must count as a refusal too, never as a pass.
    EXPECT_TRUE(platform::authenticode_refusal(dir / "missing.exe"));
}

// The signature matches both file and key, so the minisign step has nothing to object to and the
// refusal can only come from Authenticode. The prefix of the reason proves which step spoke.
TEST(SignatureCheckWindows, a_genuine_minisign_signature_does_not_pass_an_unsigned_program) {
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const auto installer = unsigned_installer(dir);
    const Publisher publisher('p');
    const auto verdict =
        platform::verify_publisher_signature(installer, publisher.sign(installer), {publisher.key_line()});
    EXPECT_FALSE(verdict.accepted);
    EXPECT_THAT(verdict.reason, StartsWith("the Authenticode signature was refused: "));
    // Something must follow the prefix, so an empty system text would fail here.
    EXPECT_GT(verdict.reason.size(), std::string("the Authenticode signature was refused: ").size());
}

TEST(SignatureCheckWindows, minisign_refusals_come_first_and_say_so) {
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const auto installer = unsigned_installer(dir);
    const Publisher publisher('p');
    const Publisher stranger('s');
    // Must be taken before the append below: it then covers the old content and no longer fits the
    // file.
    std::string tampered_signature = publisher.sign(installer);
    { std::ofstream(installer, std::ios::app | std::ios::binary) << "appended"; }
    // The three verdicts are computed while the list is built, after the append. The stranger
    // therefore signs the file as it now stands, and only the key is wrong in that case.
    for (const auto& [what, verdict] :
         {std::pair{"a stranger's key",
                    platform::verify_publisher_signature(installer, stranger.sign(installer), {publisher.key_line()})},
          std::pair{"a changed file",
                    platform::verify_publisher_signature(installer, tampered_signature, {publisher.key_line()})},
          std::pair{"a malformed signature",
                    platform::verify_publisher_signature(installer, "not a signature", {publisher.key_line()})}}) {
        EXPECT_FALSE(verdict.accepted) << what;
        // The program is unsigned as well, so a reason that named Authenticode would mean the
        // second step had run, or had been reported, before the minisign refusal.
        EXPECT_THAT(verdict.reason, Not(HasSubstr("Authenticode"))) << what;
        EXPECT_FALSE(verdict.reason.empty()) << what;
    }
}

}  // namespace
}  // namespace brenvik::testing
