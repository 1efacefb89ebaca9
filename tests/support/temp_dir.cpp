/*
 * Gives tests folders and files of their own. TempDir creates a randomly named folder and deletes
 * it with its content; ScopedDataFolder holds one, points ALLUSERSPROFILE at it and puts the
 * earlier state back at the end. The free functions read and write whole files as bytes, and swap
 * a file for another of equal size.
 */
#include "tests/support/temp_dir.h"

#include "tests/support/environment.h"
#include "util/utf8_path.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brenvik::testing {

TempDir::TempDir() {
    // create_directory fails on an existing name, so a folder it makes is ours alone.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // The mask keeps 48 bits, which is at most 12 hex digits: 13 characters of prefix, 12
        // digits and the terminator make 26 of the 32.
        std::snprintf(name, sizeof name, "brenvik-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code ec;
        // False without an error means the folder already exists, so another name is tried; a real
        // error would recur and ends the loop at once.
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = base / name;
            return;
        }
        if (ec) {
            throw std::runtime_error("cannot make a temporary folder in " + path_to_utf8(base) + ": " + ec.message());
        }
    }
    throw std::runtime_error("no free temporary folder name in " + path_to_utf8(base));
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
}

ScopedDataFolder::ScopedDataFolder() {
    if (const char* v = std::getenv("ALLUSERSPROFILE")) {
        // Copied before set_env, since changing the environment may invalidate the pointer from
        // getenv.
        previous_ = v;
        had_previous_ = true;
    }
    set_env("ALLUSERSPROFILE", path_to_utf8(dir_.path()));
}

// Members are destroyed after this body, so the variable is restored before dir_ deletes the
// folder it named.
ScopedDataFolder::~ScopedDataFolder() {
    if (had_previous_) {
        set_env("ALLUSERSPROFILE", previous_);
    } else {
        unset_env("ALLUSERSPROFILE");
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

void replace_by_another_file(const std::filesystem::path& path) {
    const std::filesystem::path other = path.string() + ".new";
    // The size is taken while the old file is still in place.
    write_file(other, std::string(std::filesystem::file_size(path), 'a'));
    if (std::filesystem::path::preferred_separator == '\\') {
        std::filesystem::rename(path, path.string() + ".old");
    }
    std::filesystem::rename(other, path);
}

}  // namespace brenvik::testing
