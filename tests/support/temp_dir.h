// A fresh temporary folder per test, removed afterwards; and a data folder
// fixture that points ALLUSERSPROFILE at one so no test touches a real one.
#pragma once

#include <filesystem>
#include <string>

namespace brenvik::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets ALLUSERSPROFILE to a fresh folder for its lifetime; the configuration
// then lives in data_folder()/Brenvik/config.json.
class ScopedDataFolder {
public:
    ScopedDataFolder();
    ~ScopedDataFolder();
    const std::filesystem::path& data_folder() const { return dir_.path(); }
    std::filesystem::path config_dir() const { return dir_.path() / "Brenvik"; }
    std::filesystem::path config_path() const { return config_dir() / "config.json"; }

private:
    TempDir dir_;
    std::string previous_;
    bool had_previous_ = false;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Puts another file of the same size at `path`, as a program does that saves
// by writing a new file and renaming it into place. Windows refuses a rename
// over a file that someone holds open, even shared for deletion, so there the
// old file is first moved aside to `path` + ".old".
void replace_by_another_file(const std::filesystem::path& path);

}  // namespace brenvik::testing
