#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace brenvik::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedDataFolder::ScopedDataFolder() {
    if (const char* v = std::getenv("ALLUSERSPROFILE")) {
        previous_ = v;
        had_previous_ = true;
    }
    ::setenv("ALLUSERSPROFILE", dir_.path().c_str(), 1);
}

ScopedDataFolder::~ScopedDataFolder() {
    if (had_previous_) {
        ::setenv("ALLUSERSPROFILE", previous_.c_str(), 1);
    } else {
        ::unsetenv("ALLUSERSPROFILE");
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace brenvik::testing
