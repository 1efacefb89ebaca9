// The update manifest parser on arbitrary bodies, followed by what the check
// does with a complete manifest: compare and show the version, name the
// installer file. Only the documented failures ever leave it.
#include "app/update/updater.h"
#include "tests/fuzz/fuzz_checks.h"

#include <cstdint>
#include <stdexcept>
#include <string>

using brenvik::fuzz::require;

namespace {

// An invalid_argument from either call in the try is an accepted refusal and ends the check. Once
// both have succeeded, the later calls stand outside the try, so a throw there leaves the target
// and counts as a crash.
void check_version(const std::string& latest) {
    std::string shown;
    try {
        shown = brenvik::normal_version(latest);
        require(!brenvik::is_newer_version(latest, latest), "a version is not newer than itself");
    } catch (const std::invalid_argument&) {
        return;
    }
    require(brenvik::parse_version(shown) == brenvik::parse_version(latest), "the shown version is the same version");
    require(brenvik::normal_version(shown) == shown, "the shown version is already normal");
}

void check_installer_name(const brenvik::UpdateManifest& manifest) {
    try {
        const std::string name = brenvik::installer_file_name(manifest.download_url_text());
        require(!name.empty() && name != "." && name != "..", "the installer name names a file");
        // The explicit length 3 keeps the NUL byte in the set; without it the string would end
        // after the two slashes.
        require(name.find_first_of(std::string("/\\\0", 3)) == std::string::npos,
                "the installer name stays in the download folder");
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

// A syntax error, an invalid_argument and an empty result are the accepted ways to stop early;
// another exception type escapes and libFuzzer reports it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::optional<brenvik::UpdateManifest> manifest;
    try {
        manifest = brenvik::parse_update_manifest(body);
    } catch (const brenvik::UpdateManifestSyntaxError&) {
        return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (!manifest) {
        return 0;
    }
    // Checked first, because the two checks below work from these fields.
    require(!manifest->latest_version.empty() && !manifest->download_url.is_null(), "a complete manifest");
    check_version(manifest->latest_version);
    check_installer_name(*manifest);
    return 0;
}
