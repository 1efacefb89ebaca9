// The Windows publisher check: the minisign signature, as on every platform,
// and then a valid Authenticode signature on the installer itself from an
// accepted signer. Minisign pins the publisher's own key; Authenticode is what
// Windows, SmartScreen and the installer's elevation prompt judge the file by,
// so a file that lacks it is refused even when its minisign signature holds.
// Minisign runs first: it is local, while the revocation check of the whole
// chain may go online.
#include "platform/signature_check.h"

#include "platform/minisign.h"
#include "platform/windows/authenticode.h"
#include "platform/windows/win32.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace brenvik::platform {
namespace {

// Verifies `file` and, when that succeeds, hands the signer's certificate to
// `signer` while the trust state still holds it.
template <typename Signer>
std::optional<std::string> verify_trust(const std::filesystem::path& file, Signer&& signer) {
    const std::wstring name = win32::system_name(file);
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = name.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::optional<std::string> refusal;
    if (status != ERROR_SUCCESS) {
        refusal = win32::system_text(static_cast<DWORD>(status));
    } else {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* sgnr = provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (!sgnr || sgnr->csCertChain == 0 || !sgnr->pasCertChain || !sgnr->pasCertChain[0].pCert) {
            refusal = std::string("the signer's certificate could not be read");
        } else {
            refusal = signer(sgnr->pasCertChain[0].pCert);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return refusal;
}

std::string common_name(PCCERT_CONTEXT cert) {
    const DWORD size =
        ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring name(size, L'\0');
    ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name.data(), size);
    name.resize(size - 1);
    return win32::to_utf8(name);
}

std::string sha1_thumbprint(PCCERT_CONTEXT cert) {
    std::array<BYTE, 20> hash{};
    DWORD size = static_cast<DWORD>(hash.size());
    if (!::CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash.data(), &size) || size != 20) {
        return {};
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const BYTE b : hash) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

// A thumbprint as people copy it: any case, blanks and colons between pairs.
std::string plain_hex(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == ':') {
            continue;
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

std::optional<std::string> authenticode_refusal(const std::filesystem::path& file) {
    return verify_trust(file, [](PCCERT_CONTEXT) { return std::optional<std::string>(); });
}

std::optional<std::string> authenticode_signer_refusal(const std::filesystem::path& file,
                                                       const std::vector<std::string>& accepted_signers) {
    return verify_trust(file, [&](PCCERT_CONTEXT cert) -> std::optional<std::string> {
        if (accepted_signers.empty()) {
            return std::nullopt;
        }
        const std::string name = common_name(cert);
        const std::string thumbprint = sha1_thumbprint(cert);
        const bool known = std::any_of(accepted_signers.begin(), accepted_signers.end(), [&](const std::string& s) {
            return (!name.empty() && s == name) || (!thumbprint.empty() && plain_hex(s) == thumbprint);
        });
        if (known) {
            return std::nullopt;
        }
        return "the signer \"" + name + "\" (" + thumbprint + ") is not an accepted publisher";
    });
}

SignatureVerdict verify_publisher_signature(const std::filesystem::path& file, const std::string& signature,
                                            const std::vector<std::string>& accepted_keys,
                                            const std::vector<std::string>& accepted_signers) {
    auto verdict = minisign::verify(file, signature, accepted_keys);
    if (!verdict.accepted) {
        return {false, std::move(verdict.reason)};
    }
    if (auto refusal = authenticode_signer_refusal(file, accepted_signers)) {
        return {false, "the Authenticode signature was refused: " + *refusal};
    }
    return {true, {}};
}

}  // namespace brenvik::platform
