// Brenvik's own Authenticode check on one file, and the trusted roots it
// judges by, for tests under Wine (tests/windows/authenticode-check and the
// update loop in tools/windows/update-e2e): the file is signed on the Linux
// side with osslsigncode, the probe runs under Wine.
//
// usage: brenvik-authenticode-probe check FILE [SIGNER...]
//          prints "accepted" (status 0) or "refused: " + the reason (status 1)
//        brenvik-authenticode-probe trust-root CERT.der
//        brenvik-authenticode-probe untrust-root CERT.der
//          adds the certificate to, or removes it from, the machine's trusted
//          roots (the test prefix's)
#include "platform/windows/authenticode.h"
#include "platform/windows/win32.h"

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int roots(const wchar_t* file, bool add) {
    std::ifstream in(file, std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()));
    if (!cert) {
        std::printf("not a DER certificate\n");
        return 2;
    }
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    bool done = false;
    if (store) {
        if (add) {
            done = ::CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        } else {
            PCCERT_CONTEXT found =
                ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
            done = !found || ::CertDeleteCertificateFromStore(found);
        }
        ::CertCloseStore(store, 0);
    }
    ::CertFreeCertificateContext(cert);
    std::printf("%s\n", done ? "done" : brenvik::platform::win32::system_text(::GetLastError()).c_str());
    return done ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"check") {
        std::vector<std::string> signers;
        for (int i = 3; i < argc; ++i) {
            signers.push_back(brenvik::platform::win32::to_utf8(argv[i]));
        }
        const auto refusal = brenvik::platform::authenticode_signer_refusal(argv[2], signers);
        std::printf("%s\n", refusal ? ("refused: " + *refusal).c_str() : "accepted");
        return refusal ? 1 : 0;
    }
    if (argc == 3 && (std::wstring(argv[1]) == L"trust-root" || std::wstring(argv[1]) == L"untrust-root")) {
        return roots(argv[2], std::wstring(argv[1]) == L"trust-root");
    }
    std::printf(
        "usage: brenvik-authenticode-probe check FILE [SIGNER...] | trust-root CERT.der | untrust-root CERT.der\n");
    return 2;
}
