// Program-wide state set at start-up and shared by the subsystems.
#pragma once

#include "brenvik/version.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace brenvik {

class Config;

// The project's version (CMakeLists.txt), the one place it is written.
inline constexpr char CURRENT_APP_VERSION[] = BRENVIK_VERSION;
extern const char* const UPDATE_CHECK_URL;
inline constexpr char WORKING_SPINNER_CHARS[4] = {'|', '/', '-', '\\'};

namespace program_state {

// The log folder, opened from the menus and the tray.
const std::filesystem::path& log_base_dir();
void set_log_base_dir(std::filesystem::path dir);

const std::filesystem::path& log_file();
void set_log_file(std::filesystem::path file);

// The first Config of the process; the message templates are read from it.
// Null until start-up (or a test) sets it.
const Config* startup_snapshot();
void set_startup_snapshot(std::unique_ptr<Config> snapshot);

// Ends the whole program with `status` (after an installer hand-off). The
// shell installs a handler that quits through the GUI thread; the default
// calls std::exit.
void request_exit(int status);
void set_exit_handler(std::function<void(int)> handler);

}  // namespace program_state
}  // namespace brenvik
