/*
 * Makes key pairs and signatures by running the minisign command through the shell and reading
 * back the files it writes. The constructor generates the pair and keeps the secret key's path,
 * which sign() then hands to the tool.
 */
#include "tests/update/minisign_keys.h"

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brenvik::testing {
namespace {

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the quoted run is closed, an
        // escaped quote added and a new run opened: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("minisign failed: " + command);
    }
}

}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& dir, const std::string& name) {
    const auto pub = dir / (name + ".pub");
    secret_ = dir / (name + ".key");
    run("minisign -G -f -W -p " + quoted(pub.string()) + " -s " + quoted(secret_.string()));
    public_file_ = read_file(pub);
    std::istringstream lines(public_file_);
    std::string line;
    // Skipping empty and comment lines leaves the base64 line that public_key_line() returns.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) {
            public_line_ = line;
        }
    }
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
    const auto sig = std::filesystem::path(file.string() + ".minisig-" + std::to_string(std::rand()));
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_.string()) + " -m " +
        quoted(file.string()) + " -x " + quoted(sig.string()) + " -t " + quoted(trusted_comment));
    auto text = read_file(sig);
    std::filesystem::remove(sig);
    return text;
}

}  // namespace brenvik::testing
