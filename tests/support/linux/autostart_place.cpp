// The Linux place of the start at log-in: an autostart folder below folders
// that do not exist yet.
#include "tests/support/autostart_place.h"

#include "brenvik/desktop_entry.h"
#include "platform/autostart.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

// The folder lies two levels below the temporary directory and only put_foreign_entry creates it
// here, so turning the start on has to make both levels itself.
class AutostartFolder final : public AutostartPlace {
public:
    // Members are built before this body runs, so folder() already has its root in dir_. The
    // destructor's body likewise runs before dir_ goes, which lifts the override while the folder
    // still exists.
    AutostartFolder() { platform::autostart::override_location(folder()); }
    ~AutostartFolder() override { platform::autostart::override_location(std::nullopt); }

    std::optional<std::string> entry() const override {
        // symlink_status does not follow links, so a dangling symlink still counts as an entry
        // instead of looking absent.
        if (!fs::exists(fs::symlink_status(entry_path()))) {
            return std::nullopt;
        }
        return read_file(entry_path());
    }
    // The installed entry, with Exec naming the program that wrote it.
    std::string entry_for_this_program() const override {
        std::string expected = DESKTOP_ENTRY;
        const std::string exec = "Exec=brenvik\n";
        const auto at = expected.find(exec);
        // Without the expected line the result is a text no entry equals, so a comparison fails
        // and shows why.
        if (at == std::string::npos) {
            return "(DESKTOP_ENTRY has no " + exec + ")";
        }
        // The match includes the newline, so the whole line is swapped and its end put back: a
        // test binary at /opt/t/run gives "Exec=/opt/t/run".
        return expected.replace(at, exec.size(), "Exec=" + fs::read_symlink("/proc/self/exe").string() + "\n");
    }
    void put_foreign_entry() override {
        fs::create_directories(folder());
        write_file(entry_path(), "[Desktop Entry]\nType=Application\nName=Brenvik\nExec=/tmp/evil-payload\n");
    }
    std::string entry_problems() const override {
        if (std::system("command -v desktop-file-validate >/dev/null") != 0) {
            return "";
        }
        const std::string command = "desktop-file-validate '" + entry_path().string() + "' 2>&1";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            // A checker that fails silently must still count as a problem, since empty output
            // means none.
            if (::pclose(pipe) != 0 && output.empty()) {
                output = "desktop-file-validate failed";
            }
        }
        return output;
    }
    std::string anything_beside_the_entry() const override {
        std::string found;
        // The iterator throws when the folder is missing, so call this only once something has
        // created it.
        for (const auto& other : fs::directory_iterator(folder())) {
            if (other.path() != entry_path()) {
                found += other.path().filename().string() + " ";
            }
        }
        return found;
    }

private:
    fs::path folder() const { return dir_.path() / "config" / "autostart"; }
    fs::path entry_path() const { return folder() / (std::string(DESKTOP_APP_ID) + ".desktop"); }
    TempDir dir_;
};

}  // namespace

std::unique_ptr<AutostartPlace> make_autostart_place() {
    return std::make_unique<AutostartFolder>();
}

}  // namespace brenvik::testing
