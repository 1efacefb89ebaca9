#include "app/shell/startup.h"

#include "app/base/log.h"
#include "app/base/program_state.h"
#include "app/dispatch/templates.h"
#include "app/history/history_service.h"
#include "app/window/main_window.h"
#include "brenvik/desktop_entry.h"
#include "configuration/config.h"
#include "platform/data_folders.h"
#include "platform/instance_guard.h"
#include "platform/raise_channel.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace brenvik {
namespace {

std::filesystem::path data_folder() {
    return platform::machine_data_folder().value_or(platform::home_folder() / ".config");
}

void fail_start(const char* what, const std::string& detail) {
    std::fprintf(stderr, "Brenvik cannot start: %s: %s\n", what, detail.c_str());
}

// Everything before the GUI exists: snapshot, log, second Config. False when
// start-up must end with a failure status.
bool prepare(const std::filesystem::path& folder) {
    try {
        program_state::set_startup_snapshot(std::make_unique<Config>());
    } catch (const std::exception& e) {
        fail_start("configuration folder", e.what());
        return false;
    }

    const std::filesystem::path log_dir = folder / "Brenvik" / "logs";
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    if (ec) {
        fail_start("log folder", ec.message());
        return false;
    }
    // A link or another non-file planted at the day's name is not written
    // through, and does not keep Brenvik from running: the log says so and
    // goes on without a file until the next day's.
    const log::DailyLogStart log_start = log::open_daily_log({log_dir, folder / "Brenvik"});
    if (log_start.outcome == log::DailyLogStart::failed) {
        fail_start("log file", log_start.file.string() + ": " + log_start.error);
        return false;
    }
    program_state::set_log_base_dir(log_dir);
    program_state::set_log_file(log_start.file);

    try {
        Config second;
    } catch (const std::exception& e) {
        fail_start("configuration folder", e.what());
        return false;
    }
    return true;
}

}  // namespace

int give_way(QApplication& app) {
    QWidget root;
    root.hide();
    platform::install_termination_handler(&app, [] { QCoreApplication::exit(0); });
    QMessageBox::warning(&root, "Brenvik", "Brenvik is already running.", QMessageBox::Ok);
    return 0;
}

int run_application(int argc, char** argv) {
    const std::filesystem::path folder = data_folder();
    // The guard comes before anything is read or written: a second start
    // writes no config.json and no log. Its folder is made at the very first
    // start only; a failure shows in prepare below.
    std::error_code ignored;
    std::filesystem::create_directories(folder / "Brenvik", ignored);
    const platform::InstanceGuard guard = platform::acquire_instance_guard(folder / "Brenvik");
    if (!guard.only_instance) {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Brenvik");
        QGuiApplication::setDesktopFileName(DESKTOP_APP_ID);
        // The running window comes forward; this start's box follows it.
        const platform::RaiseRequest raise = platform::request_raise(folder / "Brenvik");
        if (!raise.delivered) {
            std::fprintf(stderr, "Brenvik is already running; it could not be asked to show its window: %s\n",
                         raise.failure.c_str());
        }
        return give_way(app);
    }
    if (!prepare(folder)) {
        return 1;
    }
    if (!guard.unavailable.empty()) {
        log::warning("The single-instance guard could not be taken (" + guard.unavailable +
                     "); Brenvik runs without it.");
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Brenvik");
    // The desktop finds the installed entry and icon by this name.
    QGuiApplication::setDesktopFileName(DESKTOP_APP_ID);
    if (const Config* snapshot = program_state::startup_snapshot()) {
        warn_unfillable_placeholders(*snapshot);
    }

    // The termination signals are routed before the window exists, so that a
    // signal during its construction still ends the program in order.
    std::unique_ptr<window::MainWindow> main_window;
    platform::install_termination_handler(&app, [&main_window] {
        if (main_window) {
            main_window->quit_app();
        } else {
            QCoreApplication::exit(0);
        }
    });
    // A second start asks through this door for the window to come forward;
    // the request arrives on the door's thread and is carried out on this one,
    // in the event loop (a request while the window is built waits for it).
    const platform::RaiseListening raise_door = platform::listen_for_raise(folder / "Brenvik", [&main_window] {
        QMetaObject::invokeMethod(
            qApp,
            [&main_window] {
                if (main_window) {
                    main_window->bring_forward();
                }
            },
            Qt::QueuedConnection);
    });
    if (!raise_door.listener) {
        log::warning("A second start cannot bring this window forward (" + raise_door.failure + ").");
    }
    // Only the instance that runs opens the journal: its core starts the
    // journal's service, which follows the road from the first file on.
    window::WindowOptions options;
    options.core.journal_file = history::journal_file(folder);
    main_window = std::make_unique<window::MainWindow>(std::move(options));
    main_window->show();
    const int status = QApplication::exec();

    // Background threads (the status worker in a gateway call, an update
    // download) do not hold the process: end it here instead of waiting for
    // them in destructors.
    log::close_log_file();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace brenvik
