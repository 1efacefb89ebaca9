/*
 * Keeps the start-up values in one static object built on first use; only the exit handler is
 * guarded by a mutex, so the paths and the snapshot must be set before other threads read them.
 */
#include "app/base/program_state.h"

#include "brenvik/build_config.h"
#include "configuration/config.h"

#include <cstdlib>
#include <mutex>

namespace brenvik {

const char* const UPDATE_CHECK_URL = BRENVIK_UPDATE_CHECK_URL;

namespace program_state {
namespace {
struct State {
    std::filesystem::path log_base_dir;
    std::filesystem::path log_file;
    std::unique_ptr<Config> snapshot;
    std::function<void(int)> exit_handler;
    std::mutex exit_mutex;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

const std::filesystem::path& log_base_dir() { return state().log_base_dir; }
void set_log_base_dir(std::filesystem::path dir) { state().log_base_dir = std::move(dir); }
const std::filesystem::path& log_file() { return state().log_file; }
void set_log_file(std::filesystem::path file) { state().log_file = std::move(file); }

const Config* startup_snapshot() { return state().snapshot.get(); }
// Destroys the previous Config, so pointers taken earlier from startup_snapshot() no longer hold.
void set_startup_snapshot(std::unique_ptr<Config> snapshot) { state().snapshot = std::move(snapshot); }

void request_exit(int status) {
    // A copy, so the handler runs outside the lock and may itself call set_exit_handler.
    std::function<void(int)> handler;
    {
        std::lock_guard lock(state().exit_mutex);
        handler = state().exit_handler;
    }
    if (handler) {
        handler(status);
    } else {
        std::exit(status);
    }
}

void set_exit_handler(std::function<void(int)> handler) {
    std::lock_guard lock(state().exit_mutex);
    // An empty handler brings std::exit back.
    state().exit_handler = std::move(handler);
}

}  // namespace program_state
}  // namespace brenvik
