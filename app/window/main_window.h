// The program's only window and the controller behind it: header, status
// panel, settings panel, live log and footer; the menus, the closing rule and
// the tray icon. Everything here runs on the GUI thread; Logout and Restart
// wait for the gateway on a thread of their own.
#pragma once

#include "app/supervision/session_command.h"
#include "app/supervision/session_state.h"
#include "app/supervision/status_worker.h"
#include "app/window/history_window.h"
#include "app/window/queue_poll.h"
#include "app/window/theme.h"
#include "app/window/tray.h"

#include <QImage>
#include <QMainWindow>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenvik::history {
class JournalReader;
}

namespace brenvik::window {

struct SessionActionTexts;

// The window's own intervals; tests shorten them.
struct WindowTimings {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds spinner{200};
    std::chrono::milliseconds update_delay{10000};
};

// What the window reaches outside itself, with the program's defaults.
struct WindowOptions {
    WindowTimings timings;
    WorkerIntervals worker_intervals;
    // How long closing the window waits for a worker still in a pass.
    std::chrono::milliseconds worker_join_limit{1000};
    TrayHost tray_host = system_tray_host();
    // Starts a background update check (silent or not).
    std::function<void(bool silent)> start_update_check;
    // Opens a folder in the system's file browser; false when that failed.
    std::function<bool(const QString& folder)> open_folder;
    // Lines the live log keeps; older lines leave the view (the file keeps all).
    int live_log_lines = 5000;
    // Tests that drive the status panel by hand leave the worker out.
    bool run_status_worker = true;
    // The message journal the History window and the failed-today line read;
    // empty: the running HistoryService's.
    std::filesystem::path history_journal;
    // The part of the screen free of task bars and panels, where the window
    // keeps its frame; empty: its screen's available geometry.
    std::function<QRect()> free_area;
};

// The window's own area `client` (screen coordinates) with the frame `frame`
// around it, fitted into `room`: no larger than the room leaves, never below
// `minimum`, and moved only where the frame sticks out. A frame larger than
// the room keeps its top left corner, and so its title bar, in it.
QRect placed_in_room(const QRect& client, const QMargins& frame, QSize minimum, const QRect& room);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds everything, starts the status worker and arms the polls. The
    // caller shows the window and runs the event loop.
    MainWindow();
    explicit MainWindow(WindowOptions options);
    ~MainWindow() override;

    // Stops the watcher, the worker and the tray icon and ends the event loop
    // with status 0. The termination signals take this path too.
    void quit_app();

    // Settings panel actions.
    void check_status();
    void add_directory();
    void remove_directory();
    void toggle_api_key_visibility();
    void save_config();
    void logout_session();
    void restart_session_action();

    // Status panel and live log.
    void update_ui(const SessionState& st);
    void append_log(const std::string& msg);
    void process_status_queue();
    void process_log_queue();

    // Themes.
    void apply_theme(bool dark);
    void toggle_theme();

    // Closing and tray.
    void on_closing();
    void show_about();
    void open_logs();

    // The History window (Tools menu and tray), and the status panel's line
    // about today's failed messages, also the tray tooltip, and whether the
    // journal records. The count is read on a JournalReader's thread.
    void open_history();
    HistoryWindow* history_window() const { return history_window_; }
    QString failed_today_text() const { return failed_line_; }
    void refresh_failed_line();

    // State for tests and the shell.
    bool dark_mode() const { return dark_mode_; }
    const ColorTable& colors() const { return colors_; }
    bool api_key_visible() const { return api_key_visible_; }
    const std::string& dir_var() const { return dir_var_; }
    StatusQueue& status_queue() { return *status_q_; }
    StatusWorker* status_worker() { return status_worker_.get(); }
    bool tray_icon_shown() const { return tray_icon_ != nullptr; }
    bool spinner_running() const;
    int working_spinner_state() const { return working_spinner_state_; }
    bool progress_running() const;
    // Whether a Logout or Restart is waiting for the gateway.
    bool session_command_running() const { return session_command_ != nullptr; }
    const std::optional<QImage>& pil_logo_image() const { return pil_logo_image_; }
    const std::optional<QPixmap>& qr_image() const { return qr_image_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void create_menu();
    // Tools: the check item that adds or removes the start at log-in.
    void add_autostart_item(QMenu* menu);
    void create_ui();
    void fix_minimum_size();
    void settle_layouts();
    QRect free_area() const;
    QMargins frame_margins() const;
    void keep_on_screen();
    void follow_free_area();
    QWidget* create_header();
    QWidget* create_body();
    QWidget* create_status_panel();
    QWidget* create_settings_panel();
    QWidget* create_log_box();
    QWidget* create_footer();
    QWidget* create_logo_label();
    void start_threads();
    void session_action(const SessionActionTexts& texts,
                        std::function<void(const std::string&, const std::string&, const std::string&)> call);
    void _animate_working_status();
    void stop_spinner();
    void set_progress_running(bool running);
    void show_progress();
    // The bar and the Logout and Restart buttons while a command is on its way.
    void show_session_command();
    void session_command_ended(const SessionActionTexts& texts, const SessionCommand::Outcome& failure);
    void clear_qr();
    void show_qr(const QImage& code);
    void create_tray_icon();
    void stop_tray_icon();
    void show_window();
    void _show_window_on_main_thread();
    void quit_app_from_tray();
    void quit_with_status(int status);
    void schedule(std::function<void()> fn);

    WindowOptions options_;
    bool dark_mode_ = false;
    ColorTable colors_;
    std::string dir_var_;
    std::string api_var_;
    std::string sess_var_;
    bool api_key_visible_ = false;
    // On the heap: a worker still in a pass at shutdown keeps it (see the destructor).
    std::unique_ptr<StatusQueue> status_q_ = std::make_unique<StatusQueue>();
    std::unique_ptr<StatusWorker> status_worker_;
    // A Logout or Restart on its way; the progress bar runs meanwhile.
    std::unique_ptr<SessionCommand> session_command_;
    bool status_progress_ = false;  // what the status panel asks of the bar
    std::unique_ptr<TrayIcon> tray_icon_;
    std::optional<QImage> pil_logo_image_;
    std::optional<QImage> tray_mark_;  // the logo's square mark, when it has one
    std::optional<QPixmap> logo_photo_;
    std::optional<QPixmap> qr_image_;
    int working_spinner_state_ = 0;
    QTimer* working_spinner_id_ = nullptr;
    std::unique_ptr<QueuePoll> status_poll_;
    std::unique_ptr<QueuePoll> log_poll_;
    QTimer* update_timer_ = nullptr;
    bool quitting_ = false;
    bool quit_started_ = false;
    bool shown_before_ = false;
    // The frame as last fitted into the free area; the window manager may
    // give it only after the window is on screen.
    QMargins fitted_frame_;
    QMetaObject::Connection free_area_changed_;

    QCheckBox* theme_btn_ = nullptr;
    QLabel* status_lbl_ = nullptr;
    QLabel* qr_lbl_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QListWidget* dir_listbox_ = nullptr;
    QString last_chosen_folder_;  // Add Folder's, for its next start
    QLineEdit* api_entry_ = nullptr;
    QPushButton* toggle_api_btn_ = nullptr;
    QLineEdit* sess_entry_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
    QLabel* logo_lbl_ = nullptr;
    QMenu* tools_menu_ = nullptr;
    QMenu* help_menu_ = nullptr;

    QPointer<HistoryWindow> history_window_;
    QLabel* history_lbl_ = nullptr;
    std::unique_ptr<history::JournalReader> history_reader_;
    std::uint64_t history_generation_ = UINT64_MAX;
    std::int64_t history_day_ = 0;
    int failed_count_ = 0;
    std::optional<std::string> not_recording_;
    QString failed_line_;
    void show_history_line();
};

}  // namespace brenvik::window
