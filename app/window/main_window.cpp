/*
 * Builds the main window around the application core and keeps its panels, tray icon,
 * notifications and History window in step with the session. State reaches it through two queues,
 * whose wakers trigger drains: a session state goes to the status panel, then to the notification
 * policy and the tray's badge and title, and a log message goes to the live log. Notices and exit
 * requests from elsewhere are posted to the application's event loop before they touch the window.
 * Closing either quits or leaves the window minimised or hidden behind a tray icon, and quitting
 * runs once, whichever way it was asked for. The constructor's order matters, since later steps
 * use the theme, core and panels made by earlier ones, and the destructor detaches outside
 * callbacks before it frees what they reach.
 */
#include "app/window/main_window.h"

#include "app/base/log.h"
#include "app/base/notices.h"
#include "app/base/program_state.h"
#include "app/update/updater.h"
#include "app/window/history_line.h"
#include "app/window/history_window.h"
#include "app/window/lanczos.h"
#include "app/window/live_log.h"
#include "app/window/message_boxes.h"
#include "app/window/settings_panel.h"
#include "app/window/status_panel.h"
#include "app/window/widget_helpers.h"
#include "configuration/config.h"
#include "platform/autostart.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPointer>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace brenvik::window {
namespace {

constexpr char kTitleDash[] = "\u2013";
constexpr char kMoon[] = "\U0001F319";
constexpr char kTrayTitle[] = "Brenvik Watcher";

// Characters (code points) of UTF-8 text.
std::size_t character_count(const std::string& utf8) {
    // Continuation bytes in UTF-8 have the form 10xxxxxx and are left out, so each character
    // counts once by its lead byte: "é" is the two bytes C3 A9 and counts as 1.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string window_title() {
    return std::string("Brenvik ") + kTitleDash + " v" + CURRENT_APP_VERSION;
}

// Fills in the folder opener when the caller gave none, so open_logs can call it without a check.
// The other options pass through unchanged, and an unset tray host or clock is tested where it is
// used.
WindowOptions with_defaults(WindowOptions options) {
    if (!options.open_folder) {
        options.open_folder = [](const QString& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    }
    return options;
}

// The payload of a data URL: after the first comma up to the next one.
std::string data_url_payload(const std::string& value) {
    // "data:image/png;base64,QUJD" gives "QUJD". Text without a comma is taken to be the payload
    // itself and returned whole.
    const auto comma = value.find(',');
    if (comma == std::string::npos) {
        return value;
    }
    const auto next = value.find(',', comma + 1);
    return value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
}

QImage decode_image(const std::string& base64_text) {
    // Characters outside the base64 alphabet are skipped.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64_text));
    QImage image;
    // Bytes that are no readable image end in an exception, which create_logo_label catches to
    // fall back to the text logo.
    if (!image.loadFromData(bytes)) {
        throw std::runtime_error("cannot identify image file");
    }
    return image;
}

// config.json "notifications" -> "enabled": on unless it is false.
bool notifications_enabled() {
    // A missing entry or one that is not a boolean leaves notifications on; the type is checked
    // before get<bool>.
    const auto value = Config().get({"notifications", "enabled"});
    return !(value && value->is_boolean() && !value->get<bool>());
}

QPixmap displayable(const QImage& image) {
    QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.isNull()) {
        throw std::runtime_error("cannot make the image displayable");
    }
    return pixmap;
}

}  // namespace

MainWindow::MainWindow() : MainWindow(WindowOptions{}) {}

MainWindow::MainWindow(WindowOptions options)
    : options_(with_defaults(std::move(options))), core_(std::make_unique<core::AppCore>(options_.core)) {
    // Dialogs and their parent are set up first, so that a message box raised by a later step
    // already has this window to belong to.
    set_dialogs(make_gui_dialogs());
    MessageBoxes::set_parent(this);
    // The notifications while the window is out of view: the policy decides,
    // the tray icon shows. Posts come from any thread and are carried out here.
    notification_policy_ =
        std::make_unique<core::NotificationPolicy>([this](const core::Notification& n) { show_notification(n); },
                                                   options_.notification_timings, options_.notification_clock);
    // Read here for the start and again in the settings panel's saved hook, so a saved change
    // takes effect without a restart.
    notification_policy_->set_enabled(notifications_enabled());
    notification_timer_ = new QTimer(this);
    // Single shot, because each poll works out the next due time and starts the timer again.
    notification_timer_->setSingleShot(true);
    connect(notification_timer_, &QTimer::timeout, this, [this] { poll_notifications(); });
    // The sink and the calls it has queued share this pointer cell. The destructor sets the cell
    // to null, so a call that is delivered after the window has gone finds null and does nothing.
    notice_target_ = std::make_shared<MainWindow*>(this);
    notices::set_sink([target = notice_target_](notices::NoticeKind kind, int count) {
        // Without an application object there is no event loop to post to, and the notice is
        // dropped.
        if (!qApp) {
            return;
        }
        // The call is queued on the application rather than on the window, so the sink does not
        // touch the window itself; the cell is read when the call runs on the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [target, kind, count] {
                if (MainWindow* window = *target) {
                    window->notification_policy_->post(kind, count);
                    window->poll_notifications();
                }
            },
            Qt::QueuedConnection);
    });
    // A QPointer turns null when the window is destroyed, so a queued exit request can tell
    // whether the window is still there to shut down in order.
    QPointer<MainWindow> self(this);
    program_state::set_exit_handler([self](int status) {
        // With no event loop to end, the process exits directly, with the same status.
        if (!qApp) {
            std::exit(status);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, status] {
                if (self) {
                    self->quit_with_status(status);
                } else {
                    // The window has gone, but the request still has to end the event loop with
                    // its status.
                    QCoreApplication::exit(status);
                }
            },
            Qt::QueuedConnection);
    });

    // The close request reaches on_closing through closeEvent.
    setWindowTitle(qs(window_title()));

    // The light theme is in force before any widget exists.
    dark_mode_ = false;
    apply_theme(false);

    // The settings the window shows, each from a fresh Config.
    dir_var_ = Config().get_text({"directory", "watch_directories"}, "");
    api_var_ = Config().get_text({"whatsapp", "api_key"}, "");
    sess_var_ = Config().get_text({"whatsapp", "session"}, "");

    // The key itself never reaches the log: one "*" per character.
    log::info("Config loaded - Watch Directory: '" + dir_var_ + "'");
    log::info("Config loaded - API Key: '" + std::string(character_count(api_var_), '*') + "' (masked)");
    log::info("Config loaded - Session: '" + sess_var_ + "'");

    // Comes after apply_theme, because the menus copy their colours from colors_ once, at
    // creation.
    create_menu();
    // Its callback writes to the status panel, which create_ui makes next, so the history line
    // must not be refreshed before that.
    history_line_ = std::make_unique<HistoryLine>(
        this, options_.history_journal,
        [this](const QString& line, const QString& failed) { show_history_line(line, failed); });
    create_ui();
    // The hooks call into status_panel_, so the fit is made after create_ui. It also has to exist
    // before the window is shown, since showEvent uses it unchecked.
    fit_ = std::make_unique<WindowFit>(
        this, WindowFit::Hooks{options_.free_area, [this](bool tallest) { status_panel_->show_tallest(tallest); },
                               [this] { return status_panel_->status_line_spacing(); }});
    fit_->fix_minimum_size();
    // The written size, within the screen's free area (the position is the
    // window manager's).
    resize(fit_->size_in_room(QSize(1050, 780)));
    // The worker and the delayed update check.
    core_->start();

    // Each queue wakes its drain when something is put in it; the first runs
    // take what came before the window (the status drain first).
    status_drain_ = std::make_unique<QueueDrain>([this] { process_status_queue(); });
    log_drain_ = std::make_unique<QueueDrain>([this] { process_log_queue(); });
    status_waker_ = status_drain_->waker();
    log_waker_ = log_drain_->waker();
    // The wakers are registered before the first wake calls. Whatever was queued earlier is taken
    // by that first run and whatever comes later wakes its drain, so nothing falls between the
    // two.
    core_->status_queue().set_waker(status_waker_);
    log::log_q().set_waker(log_waker_);
    status_drain_->wake();
    log_drain_->wake();
}

// Outside callbacks are cut off first, then the wakers are dropped before the drains they would
// wake are destroyed. The core goes last because its status queue is still needed for dropping the
// waker.
MainWindow::~MainWindow() {
    notices::set_sink({});
    *notice_target_ = nullptr;
    // From here an exit request no longer reaches this handler; one already queued is covered by
    // its QPointer.
    program_state::set_exit_handler(nullptr);
    MessageBoxes::set_parent(nullptr);
    core_->status_queue().drop_waker(status_waker_);
    log::log_q().drop_waker(log_waker_);
    status_drain_.reset();
    log_drain_.reset();
    stop_tray_icon();
    // Before the panels go: a Logout or Restart still on its way is dropped
    // with its outcome, the worker is stopped.
    core_.reset();
}

// ---- Menus ----

void MainWindow::create_menu() {
    // The menus take the colours of the theme in force now and keep them.
    const QString menu_sheet = QStringLiteral(
                                   "QMenu { background-color: %1; color: %2; } "
                                   "QMenu::item:selected { background-color: %3; color: %4; }")
                                   .arg(colors_.menu_bg, colors_.menu_fg, colors_.menu_selected_bg, colors_.button_fg);
    // The menu actions are connected with this window as context, so the connections end with it.
    QMenuBar* bar = menuBar();
    tools_menu_ = bar->addMenu("Tools");
    tools_menu_->setObjectName("tools_menu");
    tools_menu_->setStyleSheet(menu_sheet);
    connect(tools_menu_->addAction("Check WhatsApp Status"), &QAction::triggered, this, [this] { check_status(); });
    connect(tools_menu_->addAction("Check for Updates"), &QAction::triggered, this,
            [this] { core_->check_for_updates(); });
    connect(tools_menu_->addAction(QString::fromUtf8("History\u2026")), &QAction::triggered, this,
            [this] { open_history(); });
    add_autostart_item(tools_menu_);

    help_menu_ = bar->addMenu("Help");
    help_menu_->setObjectName("help_menu");
    help_menu_->setStyleSheet(menu_sheet);
    connect(help_menu_->addAction("About Brenvik"), &QAction::triggered, this, [this] { show_about(); });
    connect(help_menu_->addAction("Open Logs"), &QAction::triggered, this, [this] { open_logs(); });
}

void MainWindow::add_autostart_item(QMenu* menu) {
    QAction* item = menu->addAction("Start Brenvik at log-in");
    item->setObjectName("autostart_item");
    item->setCheckable(true);
    // The entry can change outside the program: the check follows it each
    // time the menu opens.
    auto refresh = [item] { item->setChecked(platform::autostart::is_enabled()); };
    // Sets the check once at creation; after that it is read again on each opening and after each
    // change.
    refresh();
    connect(menu, &QMenu::aboutToShow, item, refresh);
    // QAction sends triggered when the item is activated but not on setChecked, so refresh can
    // correct the check without starting another change.
    connect(item, &QAction::triggered, this, [item, refresh](bool on) {
        try {
            platform::autostart::set_enabled(on);
            log::info(on ? "Brenvik will start at log-in." : "Brenvik will no longer start at log-in.");
        } catch (const std::exception& e) {
            log::error(std::string("Changing the start at log-in failed: ") + e.what());
            MessageBoxes::error("Start at Log-in Error",
                                std::string("Failed to change the start at log-in: ") + e.what());
        }
        // The check shows the state read back, not the one asked for: if set_enabled threw, the
        // item returns to what is really in force.
        refresh();
    });
}

void MainWindow::show_about() {
    Config cfg;
    const std::string text = window_title() + "\n\nMobile: " + cfg.get_text({"contact_details", "mobile"}, "N/A") +
                             "\nWebsite: " + cfg.get_text({"contact_details", "website"}, "N/A") +
                             "\nEmail: " + cfg.get_text({"contact_details", "email"}, "N/A") +
                             (builtin_keys_are_placeholders() ? std::string("\n\n") + UNVERIFIABLE_UPDATES_NOTICE : "");
    MessageBoxes::info("About Brenvik", text);
}

void MainWindow::open_logs() {
    const QString folder = QString::fromStdString(program_state::log_base_dir().string());
    // A failure is only logged; no message box interrupts the person.
    if (!options_.open_folder(folder)) {
        log::warning("Could not open the log folder: " + folder.toStdString());
    }
}

// ---- Layout ----

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The base class handles the event first, then the fit is told, and follow_view reports the
    // window as in view to the notification policy.
    fit_->shown();
    follow_view();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fit_->moved();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    follow_view();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Other change events, such as a style change, have no bearing on the tray. During a quit the
    // tray icon has already been stopped and must not be made again.
    if (event->type() != QEvent::WindowStateChange || quitting_) {
        return;
    }
    // Minimised, the window keeps a tray icon for its badge and notifications;
    // back in view it no longer needs it.
    if (isMinimized()) {
        // The availability hook may be unset, so it is tested before it is called; without a tray
        // the window simply stays minimised.
        if (options_.tray_host.available && options_.tray_host.available()) {
            create_tray_icon();
        }
    } else if (isVisible() && tray_icon_) {
        // The visibility test matters: a window hidden to the tray is not minimised either, and
        // dropping its icon would leave no way back to it.
        stop_tray_icon();
        log::info("System tray icon stopped, main window restored.");
    }
    follow_view();
}

void MainWindow::follow_view() {
    // The policy learns of the change and is polled at once, so that what it holds is judged by
    // the new view state instead of waiting for the timer. Minimised counts as out of view
    // although isVisible() may still be true.
    if (notification_policy_) {
        notification_policy_->set_window_in_view(isVisible() && !isMinimized());
        poll_notifications();
    }
}

void MainWindow::create_ui() {
    auto* main_frame = new QWidget;
    main_frame->setObjectName("central");
    auto* stack = new QVBoxLayout(main_frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(create_header());
    // The body and the log area below have the same stretch of 1 and so share the spare height,
    // while the header and footer get none.
    stack->addWidget(create_body(), 1);
    auto* log_place = new QVBoxLayout;
    log_place->setContentsMargins(10, 0, 10, 0);
    log_place->setSpacing(0);
    log_place->addItem(new Gap(10));
    live_log_ = new LiveLog(options_.live_log_lines);
    log_place->addWidget(live_log_, 1);
    log_place->addItem(new Gap(10));
    stack->addLayout(log_place, 1);
    stack->addWidget(create_footer());
    setCentralWidget(main_frame);
}

QWidget* MainWindow::create_header() {
    auto* header = frame("Header.TFrame");
    header->setObjectName("header");
    header->setFixedHeight(80);
    auto* outer = new QVBoxLayout(header);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = frame("Header.TFrame");
    outer->addWidget(inner);
    auto* grid = bare_grid(inner);
    grid->setContentsMargins(25, 0, 25, 0);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);

    // The cast holds because create_logo_label returns a QLabel on both of its paths, the image
    // and the text.
    logo_lbl_ = static_cast<QLabel*>(create_logo_label());
    place(grid, logo_lbl_, 0, 0, 1, {0, 10, 0, 10}, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(frame("Header.TFrame"), 0, 1);

    theme_btn_ = new QCheckBox(QString::fromUtf8(kMoon));
    theme_btn_->setObjectName("theme_btn");
    set_style_name(theme_btn_, "TCheckbutton");
    theme_btn_->setChecked(dark_mode_);
    // The clicked signal comes from a click, not from setChecked, so setting the box in code does
    // not switch the theme.
    connect(theme_btn_, &QCheckBox::clicked, this, [this] { toggle_theme(); });
    place(grid, theme_btn_, 0, 2, 1, {0, 10, 0, 10}, Qt::AlignRight | Qt::AlignVCenter);
    return header;
}

QWidget* MainWindow::create_logo_label() {
    const std::string value = Config().get_text({"gui", "logo_path"}, "");
    // The earlier images are cleared first, so that without a logo setting the tray falls back to
    // its default image and no old mark remains.
    logo_photo_.reset();
    pil_logo_image_.reset();
    tray_mark_.reset();
    // A value that holds no "data:image", such as a plain file path, is not loaded; the text logo
    // is used instead.
    if (!value.empty() && value.find("data:image") != std::string::npos) {
        try {
            const QImage decoded = decode_image(data_url_payload(value));
            // The logo is stretched to exactly 200 by 60, whatever its own proportions. This copy
            // also serves as the tray's image, and its presence tells the tray code that a logo
            // was loaded.
            pil_logo_image_ = lanczos_resize(decoded, 200, 60);
            // Taken from the logo as drawn, before the resize changes its shape.
            tray_mark_ = logo_mark(decoded);
            logo_photo_ = displayable(*pil_logo_image_);
            auto* logo = new QLabel;
            logo->setObjectName("logo_lbl");
            set_style_name(logo, "Header.TLabel");
            logo->setPixmap(*logo_photo_);
            logo->setStyleSheet(QStringLiteral("QLabel { background-color: %1; }").arg(colors_.header_bg));
            // The default icon of this window and of every window opened later.
            const QIcon icon(*logo_photo_);
            setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
            return logo;
        } catch (const std::exception& e) {
            // A broken logo must not stop the window from opening: the error is logged and control
            // falls through to the text label.
            log::error(std::string("Error loading logo for GUI and tray: ") + e.what());
        }
    }
    auto* text = new QLabel("Brenvik");
    text->setObjectName("logo_lbl");
    set_style_name(text, "Header.TLabel");
    // Text colour and background both come from the theme in force now: the
    // background stays, so a text colour that followed the theme would turn
    // light on white in the dark theme.
    text->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; font: 24pt \"%3\"; }")
                            .arg(colors_.header_bg, colors_.fg, theme_fonts().title_family));
    return text;
}

QWidget* MainWindow::create_body() {
    auto* body = frame("TFrame");
    body->setObjectName("body");
    auto* grid = bare_grid(body);
    // Inner padding 10: fixed at the sides, gaps above and below.
    grid->setContentsMargins(10, 0, 10, 0);
    grid->addItem(new Gap(10), 0, 0);
    grid->setRowStretch(1, 1);
    // The status panel gets two parts of the spare width and the settings panel one.
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    status_panel_ = new StatusPanel(options_.timings.spinner);
    place(grid, status_panel_, 1, 0, 1, {10, 10, 10, 10});
    SettingsHooks hooks;
    // Runs after the settings were saved: the window takes over the new watch list and reads the
    // notification switch afresh from the configuration.
    hooks.saved = [this](const std::string& watch_list) {
        dir_var_ = watch_list;
        notification_policy_->set_enabled(notifications_enabled());
    };
    // The status panel already exists at this point, as this hook needs when the settings panel
    // reports a running command.
    hooks.command_running = [this](bool running) { status_panel_->set_command_running(running); };
    settings_panel_ = new SettingsPanel(*core_, dir_var_, api_var_, sess_var_, std::move(hooks));
    place(grid, settings_panel_, 1, 1, 1, {10, 10, 10, 10});
    grid->addItem(new Gap(10), 2, 0);
    return body;
}

QWidget* MainWindow::create_footer() {
    auto* footer = frame("TFrame");
    footer->setObjectName("footer");
    auto* grid = bare_grid(footer);
    // Inner padding 10 25 10 10: fixed at the sides, gaps above and below.
    grid->setContentsMargins(10, 0, 10, 0);
    grid->addItem(new Gap(25), 0, 0);
    grid->addItem(new Gap(10), 2, 0);
    Config cfg;
    const std::pair<const char*, const char*> fields[] = {
        {"Mobile: ", "mobile"}, {"Website: ", "website"}, {"Email: ", "email"}};
    int column = 0;
    for (const auto& [prefix, key] : fields) {
        auto* l = label(qs(prefix + cfg.get_text({"contact_details", key}, "N/A")));
        // The configuration key becomes part of the object name, for example "footer_mobile".
        l->setObjectName(QStringLiteral("footer_%1").arg(key));
        grid->setColumnStretch(column, 1);
        // The increment moves each label one column to the right; the stretch above is set first,
        // while column still names the label's own column.
        grid->addWidget(l, 1, column++, Qt::AlignLeft);
    }
    return footer;
}

// ---- Status panel and live log ----

void MainWindow::update_ui(const SessionState& st) {
    status_panel_->update_ui(st);
    follow_session(st);
    // Only a changed text reaches the tray (a pass every 10 s repeats it).
    if (tray_icon_ && tray_title() != tray_title_shown_) {
        tray_title_shown_ = tray_title();
        tray_icon_->set_title(tray_title_shown_);
    }
}

void MainWindow::process_status_queue() {
    // One wake may stand for several entries, so the queue is emptied before returning; the states
    // are applied in the order they come out, and the last one stays on show.
    while (auto st = core_->status_queue().get_nowait()) {
        update_ui(*st);
    }
    // Runs once per drain, after the loop, so that a burst of states costs a single refresh. It
    // also runs when the queue was empty.
    refresh_failed_line();
}

void MainWindow::process_log_queue() {
    while (auto msg = log::log_q().get_nowait()) {
        append_log(*msg);
    }
}

// ---- Themes ----

void MainWindow::apply_theme(bool dark) {
    colors_ = dark ? dark_colors() : light_colors();
    // The style is replaced only when another one is active, so switching between light and dark
    // does not install Fusion again. The name is compared without regard to case.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    }
    // The sheet carries the root background, the named styles and the
    // colours of the folder list and the live log.
    setStyleSheet(build_style_sheet(colors_));
    // At the constructor's first call there is no History window yet; one opened later gets the
    // colours in force as a constructor argument.
    if (history_window_) {
        history_window_->apply_colors(colors_);
    }
}

void MainWindow::toggle_theme() {
    dark_mode_ = !dark_mode_;
    apply_theme(dark_mode_);
    // After a click the box already shows the new state, but after a call from code it does not.
    // It is set in both cases, with its signals blocked so that nothing reacts to the correction.
    const QSignalBlocker block(theme_btn_);
    theme_btn_->setChecked(dark_mode_);
}

// ---- Closing and tray ----

void MainWindow::closeEvent(QCloseEvent* event) {
    // quit_with_status sets quitting_ before it calls close(), so that close passes here without a
    // question.
    if (quitting_) {
        event->accept();
        return;
    }
    // The event is refused before the question is asked, so Cancel and minimising keep the window
    // alive. If on_closing did quit, quitting_ is set by the time it returns and the same event is
    // accepted after all.
    event->ignore();
    on_closing();
    if (quitting_) {
        event->accept();
    }
}

void MainWindow::on_closing() {
    // With no active watcher, closing interrupts nothing, so the program quits without asking.
    if (!core_->watcher_active()) {
        quit_app();
        return;
    }
    // The question says where things stand: the written line only while
    // the session works and folders are watched.
    const StatusSummary& line = status_summary();
    const std::string state =
        line.state == StatusState::watching ? std::string("WhatsApp is connected and watching.") : line.whole();
    // Cancel has no branch below: nothing happens, and since closeEvent has refused the event the
    // window stays open.
    const Answer answer =
        MessageBoxes::yes_no_cancel("Quit or Minimize", state +
                                                            "\n\n"
                                                            "Do you want to quit the application completely (Yes),\n"
                                                            "or minimize it to the system tray (No)?");
    if (answer == Answer::Yes) {
        quit_app();
    } else if (answer == Answer::No) {
        // Availability is checked before hiding, because the tray icon is then the one visible way
        // back to the window.
        if (options_.tray_host.available && options_.tray_host.available()) {
            hide();
            create_tray_icon();
            log::info("Application minimized to system tray.");
        } else {
            // Hiding without a tray would leave no way back to the window.
            showMinimized();
            log::warning("No system tray available: the window was minimized to the task bar instead.");
        }
    }
}

void MainWindow::quit_app() {
    quit_with_status(0);
}

void MainWindow::quit_with_status(int status) {
    // One quit: a request arriving while it runs (a log-off's second
    // message, the tray while the watcher stops) adds nothing to it.
    if (quit_started_) {
        return;
    }
    quit_started_ = true;
    log::info("Quitting application...");
    core_->quit();
    stop_tray_icon();
    // Must be set before close(), or closeEvent would ask the question again in the middle of the
    // quit.
    quitting_ = true;
    hide();
    close();
    // Ends the event loop explicitly, so that the caller's status becomes its exit code.
    QCoreApplication::exit(status);
}

void MainWindow::create_tray_icon() {
    // Minimising, closing to the tray and showing a notification can each ask for the icon; a
    // second request keeps the one that is there.
    if (tray_icon_) {
        return;
    }
    TraySpec spec;
    spec.name = "Brenvik";
    spec.title = tray_title();
    // Remembered so that update_ui can tell whether a later title differs from the one the icon
    // started with.
    tray_title_shown_ = spec.title;
    spec.image = pil_logo_image_ ? *pil_logo_image_ : default_tray_image();
    // A tray icon is square and small: the logo's mark, or the drawn square.
    // with the state's badge.
    spec.icon = badged_tray_icon(pil_logo_image_ ? tray_mark_ : std::nullopt, badge_);
    spec.restore = [this] { show_window(); };
    // What a click does is decided when it happens, from the last notification shown: failed sends
    // lead to the History window, the other kinds to the main window.
    spec.message_clicked = [this] {
        if (last_notification_ == core::NoticeKind::sends_failed) {
            schedule([this] { open_history(); });
        } else {
            show_window();
        }
    };
    // The actions do not do their work inside the tray's callback but through schedule, directly
    // or within show_window and quit_app_from_tray. Restoring and quitting destroy the icon, so
    // its callback has to return first.
    spec.items = {
        {"Show Brenvik", [this] { show_window(); }},
        {"Check WhatsApp Status", [this] { schedule([this] { check_status(); }); }},
        {"Open Logs", [this] { schedule([this] { open_logs(); }); }},
        {QString::fromUtf8("History\u2026"), [this] { schedule([this] { open_history(); }); }},
        {"Quit", [this] { quit_app_from_tray(); }},
    };
    tray_icon_ = options_.tray_host.create(spec);
    log::info("System tray icon started.");
}

// One line each for the program's title and the state, and a third when sends have failed, for
// example "Brenvik Watcher", the status text, "2 messages failed today".
QString MainWindow::tray_title() const {
    QString title = QString(kTrayTitle) + "\n" + QString::fromStdString(status_summary().whole());
    return failed_line_.isEmpty() ? title : title + "\n" + failed_line_;
}

void MainWindow::stop_tray_icon() {
    // Without an icon this does nothing, so quitting and the destructor can both call it.
    if (tray_icon_) {
        tray_icon_->stop();
        tray_icon_.reset();
    }
}

void MainWindow::show_window() {
    schedule([this] { _show_window_on_main_thread(); });
}

void MainWindow::_show_window_on_main_thread() {
    showNormal();
    raise();
    activateWindow();
    // showNormal may already have removed the icon by way of changeEvent when the window was
    // minimised. A window that was only hidden has no such state change, and its icon is removed
    // here.
    if (tray_icon_) {
        stop_tray_icon();
        log::info("System tray icon stopped, main window restored.");
    }
}

void MainWindow::bring_forward() {
    log::info("Another start of Brenvik asked for this window: it is brought forward.");
    _show_window_on_main_thread();
}

void MainWindow::follow_session(const SessionState& st) {
    // Stored as well as passed on, because refresh_badge also runs when the failed line changes
    // and needs the latest condition then.
    condition_ = core::condition_of(st);
    notification_policy_->condition(condition_);
    poll_notifications();
    refresh_badge();
}

void MainWindow::refresh_badge() {
    TrayBadge badge = TrayBadge::none;
    // Failed sends outrank the gateway's condition: even while the gateway works, the badge points
    // to the failures until the line is empty again.
    if (!failed_line_.isEmpty()) {
        badge = TrayBadge::failed_sends;
    } else {
        switch (condition_) {
            case core::GatewayCondition::working:
                badge = TrayBadge::working;
                break;
            case core::GatewayCondition::needs_scan:
            case core::GatewayCondition::key_refused:
            case core::GatewayCondition::unreachable:
            case core::GatewayCondition::failed:
            case core::GatewayCondition::needs_setup:
                badge = TrayBadge::attention;
                break;
            // While connecting, the badge stays at none, neither a success nor a call for
            // attention.
            case core::GatewayCondition::connecting:
                break;
        }
    }
    if (badge == badge_) {
        return;
    }
    badge_ = badge;
    // Without an icon the new badge is merely kept in badge_; create_tray_icon draws it when an
    // icon is made later.
    if (tray_icon_) {
        tray_icon_->set_icon(badged_tray_icon(pil_logo_image_ ? tray_mark_ : std::nullopt, badge_));
    }
}

void MainWindow::poll_notifications() {
    const auto next = notification_policy_->poll();
    // The policy has nothing waiting, so a timer left over from an earlier poll is stopped too.
    if (!next) {
        notification_timer_->stop();
        return;
    }
    // The due time comes from the policy's clock, so the wait has to be measured with that same
    // clock when one was supplied.
    const auto now = options_.notification_clock ? options_.notification_clock() : std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now);
    // The cast to milliseconds drops the fraction, and the extra millisecond keeps the timer from
    // firing just before the due time: 2.7 ms left becomes 2, then 3. A due time already past is
    // raised to 0 and polled again after 1 ms.
    notification_timer_->start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)) +
                               std::chrono::milliseconds(1));
}

void MainWindow::show_notification(const core::Notification& notification) {
    if (!tray_icon_ && options_.tray_host.available && options_.tray_host.available()) {
        // A notification while the window is in view (files sent without
        // asking): the icon comes for it and goes when the window is restored.
        create_tray_icon();
    }
    if (!tray_icon_) {
        // No tray at all: the log is what is left.
        log::info("Notification not shown (no system tray): " + notification.title);
        return;
    }
    // Set before the message is shown, so that a click on it already finds the right kind.
    last_notification_ = notification.kind;
    tray_icon_->show_message(QString::fromStdString(notification.title), QString::fromStdString(notification.text));
    log::info("Notification shown: " + notification.title);
}

void MainWindow::quit_app_from_tray() {
    log::info("Quit initiated from system tray.");
    schedule([this] { quit_app(); });
}

void MainWindow::schedule(std::function<void()> fn) {
    // A zero timer runs fn from the event loop once the present caller has returned. With this
    // window as its context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, std::move(fn));
}

// ---- History ----

void MainWindow::open_history() {
    // An open History window is used again, with its filter and position, and is just brought to
    // the front.
    if (!history_window_) {
        HistoryWindowOptions options;
        // Taken from the history line, so that the window and the failed count read the same
        // journal.
        options.journal = history_line_->journal();
        options.open_folder = options_.open_folder;
        options.free_area = options_.free_area;
        history_window_ = new HistoryWindow(std::move(options), colors_, this);
        // Closing the window deletes it, and the next opening builds a new one with the theme then
        // in force.
        history_window_->setAttribute(Qt::WA_DeleteOnClose);
    }
    history_window_->showNormal();
    history_window_->raise();
    history_window_->activateWindow();
}

void MainWindow::refresh_failed_line() {
    history_line_->refresh();
}

void MainWindow::show_history_line(const QString& line, const QString& failed) {
    // The panel's line is passed on each time, since it can change while the failed part stays the
    // same, for instance when recording stops.
    status_panel_->set_history_line(line);
    if (failed == failed_line_) {
        return;
    }
    // Stored before the calls below, because refresh_badge and tray_title both read failed_line_.
    failed_line_ = failed;
    refresh_badge();
    if (tray_icon_) {
        // The remembered title is updated along with the tray, so the next update_ui does not send
        // the same text again.
        tray_title_shown_ = tray_title();
        tray_icon_->set_title(tray_title_shown_);
    }
}

}  // namespace brenvik::window
