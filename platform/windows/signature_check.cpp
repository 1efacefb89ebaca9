// The Windows publisher check: the minisign signature, as on every platform,
// and then a valid Authenticode signature on the installer itself. Minisign
// pins the publisher's own key; Authenticode is what Windows, SmartScreen and
// the installer's elevation prompt judge the file by, so a file that lacks it
// is refused even when its minisign signature holds. Minisign runs first:
// it is local, while the revocation check of the whole chain may go online.
#include "platform/signature_check.h"

#include "platform/minisign.h"
#include "platform/windows/authenticode.h"
#include "platform/windows/win32.h"

#include <softpub.h>
#include <wintrust.h>

namespace brenvik::platform {

std::optional<std::string> authenticode_refusal(const std::filesystem::path& file) {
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
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) {
        return std::nullopt;
    }
    return win32::system_text(static_cast<DWORD>(status));
}

SignatureVerdict verify_publisher_signature(const std::filesystem::path& file, const std::string& signature,
                                            const std::vector<std::string>& accepted_keys) {
    auto verdict = minisign::verify(file, signature, accepted_keys);
    if (!verdict.accepted) {
        return {false, std::move(verdict.reason)};
    }
    if (auto refusal = authenticode_refusal(file)) {
        return {false, "the Authenticode signature was refused: " + *refusal};
    }
    return {true, {}};
}

}  // namespace brenvik::platform
