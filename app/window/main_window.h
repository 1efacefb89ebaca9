// The program's only window, a view over the application core: header,
// status panel, settings panel, live log and footer; the menus, the closing
// rule and the tray icon. Everything here runs on the GUI thread; the core
// owns the worker, the watcher's life and the gateway commands.
#pragma once

#include "app/core/app_core.h"
#include "app/core/notification_policy.h"
#include "app/supervision/session_state.h"
#include "app/supervision/status_worker.h"
#include "app/window/history_window.h"
#include "app/window/live_log.h"
#include "app/window/queue_drain.h"
#include "app/window/settings_panel.h"
#include "app/window/status_panel.h"
#include "app/window/theme.h"
#include "app/window/tray.h"
#include "app/window/window_fit.h"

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
class QMenu;
class QTimer;

namespace brenvik::window {

class HistoryLine;

// The window's own intervals; tests shorten them. The status and log queues
// are drained when something is put in them, never by a poll.
struct WindowTimings {
    std::chrono::milliseconds spinner{200};
};

// What the window reaches outside itself, with the program's defaults.
struct WindowOptions {
    WindowTimings timings;
    // The core's worker intervals, watcher timings, update check and journal.
    core::CoreOptions core;
    TrayHost tray_host = system_tray_host();
    // Opens a folder in the system's file browser; false when that failed.
    std::function<bool(const QString& folder)> open_folder;
    // Lines the live log keeps; older lines leave the view (the file keeps all).
    int live_log_lines = 5000;
    // The message journal the History window and the failed-today line read;
    // empty: the running HistoryService's.
    std::filesystem::path history_journal;
    // The part of the screen free of task bars and panels, where the window
    // keeps its frame; empty: its screen's available geometry.
    std::function<QRect()> free_area;
    // The notifications' timings and clock (tests shorten or drive them).
    core::NotificationTimings notification_timings;
    core::NotificationPolicy::Clock notification_clock;
};

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds everything, starts the status worker and hands the queues their
    // wakers. The
    // caller shows the window and runs the event loop.
    MainWindow();
    explicit MainWindow(WindowOptions options);
    ~MainWindow() override;

    // Stops the watcher, the worker and the tray icon and ends the event loop
    // with status 0. The termination signals take this path too.
    void quit_app();

    // Settings panel actions.
    void check_status() { core_->check_now(); }
    void add_directory() { settings_panel_->add_directory(); }
    void remove_directory() { settings_panel_->remove_directory(); }
    void toggle_api_key_visibility() { settings_panel_->toggle_api_key_visibility(); }
    void save_config() { settings_panel_->save_config(); }
    void logout_session() { settings_panel_->logout_session(); }
    void restart_session_action() { settings_panel_->restart_session_action(); }

    // Status panel and live log.
    // Shows one state in the status panel and the tray's tooltip.
    void update_ui(const SessionState& st);
    // The status line shown (panel, tray tooltip, closing question).
    const StatusSummary& status_summary() const { return status_panel_->status_summary(); }
    // The tray's tooltip: the title, the status line and today's failed messages.
    QString tray_title() const;
    void append_log(const std::string& msg) { live_log_->append_log(msg); }
    void process_status_queue();
    void process_log_queue();

    // Themes.
    void apply_theme(bool dark);
    void toggle_theme();

    // Closing and tray.
    void on_closing();
    // Shows the window from the tray or minimised and brings it forward (a
    // second start asks for this).
    void bring_forward();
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
    bool api_key_visible() const { return settings_panel_->api_key_visible(); }
    const std::string& dir_var() const { return dir_var_; }
    core::AppCore& app_core() { return *core_; }
    StatusQueue& status_queue() { return core_->status_queue(); }
    StatusWorker* status_worker() { return core_->status_worker(); }
    bool tray_icon_shown() const { return tray_icon_ != nullptr; }
    // The tray icon's state badge and the notifications while out of view.
    TrayBadge tray_badge() const { return badge_; }
    core::NotificationPolicy& notification_policy() { return *notification_policy_; }
    // Shows the notifications that are due and arms the timer for the next.
    void poll_notifications();
    bool spinner_running() const { return status_panel_->spinner_running(); }
    int working_spinner_state() const { return status_panel_->working_spinner_state(); }
    bool progress_running() const { return status_panel_->progress_running(); }
    // Whether a Logout or Restart is waiting for the gateway.
    bool session_command_running() const { return core_->session_command_running(); }
    const std::optional<QImage>& pil_logo_image() const { return pil_logo_image_; }
    const std::optional<QPixmap>& qr_image() const { return status_panel_->qr_image(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void create_menu();
    // Tools: the check item that adds or removes the start at log-in.
    void add_autostart_item(QMenu* menu);
    void create_ui();
    QWidget* create_header();
    QWidget* create_body();
    QWidget* create_footer();
    QWidget* create_logo_label();
    void create_tray_icon();
    void stop_tray_icon();
    void show_window();
    void _show_window_on_main_thread();
    void quit_app_from_tray();
    void quit_with_status(int status);
    void schedule(std::function<void()> fn);
    // The session's state for the tray badge and the notifications.
    void follow_session(const SessionState& st);
    void refresh_badge();
    void follow_view();
    void show_notification(const core::Notification& notification);

    WindowOptions options_;
    bool dark_mode_ = false;
    ColorTable colors_;
    std::string dir_var_;
    std::string api_var_;
    std::string sess_var_;
    std::unique_ptr<core::AppCore> core_;
    std::unique_ptr<TrayIcon> tray_icon_;
    TrayBadge badge_ = TrayBadge::none;
    core::GatewayCondition condition_ = core::GatewayCondition::connecting;
    std::unique_ptr<core::NotificationPolicy> notification_policy_;
    QTimer* notification_timer_ = nullptr;
    // The kind of the latest notification shown, for its click.
    std::optional<core::NoticeKind> last_notification_;
    // The posts' way back to this window from any thread: cleared when it goes.
    std::shared_ptr<MainWindow*> notice_target_;
    std::optional<QImage> pil_logo_image_;
    std::optional<QImage> tray_mark_;  // the logo's square mark, when it has one
    std::optional<QPixmap> logo_photo_;
    std::unique_ptr<QueueDrain> status_drain_;
    std::unique_ptr<QueueDrain> log_drain_;
    std::shared_ptr<const std::function<void()>> status_waker_;
    std::shared_ptr<const std::function<void()>> log_waker_;
    bool quitting_ = false;
    bool quit_started_ = false;
    std::unique_ptr<WindowFit> fit_;

    QCheckBox* theme_btn_ = nullptr;
    StatusPanel* status_panel_ = nullptr;
    SettingsPanel* settings_panel_ = nullptr;
    LiveLog* live_log_ = nullptr;
    QLabel* logo_lbl_ = nullptr;
    QMenu* tools_menu_ = nullptr;
    QMenu* help_menu_ = nullptr;

    QPointer<HistoryWindow> history_window_;
    std::unique_ptr<HistoryLine> history_line_;
    QString failed_line_;
    QString tray_title_shown_;  // the tooltip the tray icon has
    void show_history_line(const QString& line, const QString& failed);
};

}  // namespace brenvik::window
