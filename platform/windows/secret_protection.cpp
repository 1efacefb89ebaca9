// Windows secret protection: DPAPI in machine scope (CRYPTPROTECT_LOCAL_MACHINE),
// so every account of this machine opens the key and no other machine does.
// Stored form: DPAPI_PROTECTED_SECRET_PREFIX + the standard base64 text of the
// DPAPI blob. The application's own entropy keeps another program's machine
// blob from being taken for ours. The Linux form is a foreign value here: it
// counts as protected (never as a clear key) but does not open.
#include "platform/secret_protection.h"

#include "platform/windows/win32.h"

#include <dpapi.h>
#include <wincrypt.h>

#include <stdexcept>

namespace brenvik::platform {
namespace {

constexpr std::string_view ENTROPY = "Brenvik config.json API key, machine scope";

DATA_BLOB blob_of(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Frees what DPAPI allocated, clearing it first since it may be the clear key.
struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
    std::string bytes() const { return {reinterpret_cast<const char*>(blob.pbData), blob.cbData}; }
};

std::string encode_base64(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) {
        throw std::runtime_error("the protected API key could not be encoded: " + win32::system_text(::GetLastError()));
    }
    std::string text(size, '\0');
    if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) {
        throw std::runtime_error("the protected API key could not be encoded: " + win32::system_text(::GetLastError()));
    }
    text.resize(size);
    while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// Standard base64 with padding: whole groups of four, "=" only at the end.
bool is_base64_text(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    text.remove_suffix(padding);
    for (const char c : text) {
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet) {
            return false;
        }
    }
    return true;
}

// CryptStringToBinaryA skips blanks and line ends, so the alphabet is checked
// first: only the text protect_secret writes is read.
std::optional<std::string> decode_base64(std::string_view text) {
    if (!is_base64_text(text)) {
        return std::nullopt;
    }
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                nullptr, nullptr)) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

std::string protect_secret(std::string_view clear) {
    DATA_BLOB in = blob_of(clear);
    DATA_BLOB entropy = blob_of(ENTROPY);
    LocalBlob out;
    if (!::CryptProtectData(&in, L"Brenvik API key", &entropy, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        throw std::runtime_error("the API key could not be protected: " + win32::system_text(::GetLastError()));
    }
    return std::string(DPAPI_PROTECTED_SECRET_PREFIX) + encode_base64(out.bytes());
}

std::optional<std::string> unprotect_secret(std::string_view protected_text) {
    if (!protected_text.starts_with(DPAPI_PROTECTED_SECRET_PREFIX)) {
        return std::nullopt;  // the Linux form, or not protected at all
    }
    const auto sealed = decode_base64(protected_text.substr(DPAPI_PROTECTED_SECRET_PREFIX.size()));
    if (!sealed) {
        return std::nullopt;
    }
    DATA_BLOB in = blob_of(*sealed);
    DATA_BLOB entropy = blob_of(ENTROPY);
    LocalBlob out;
    // A blob of another machine (or a damaged one) fails here.
    if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return std::nullopt;
    }
    return out.bytes();
}

// DPAPI binds to the machine's own key, which Windows keeps: there is no
// identity file to point elsewhere, so tests of "another machine" use a
// damaged blob instead.
void set_machine_id_sources(std::vector<std::filesystem::path>) {}

}  // namespace brenvik::platform
