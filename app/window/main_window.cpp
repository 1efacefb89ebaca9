#include "app/window/main_window.h"

#include "app/dispatch/folder_watcher.h"
#include "app/gateway/gateway_client.h"
#include "app/history/history_query.h"
#include "app/history/catch_up.h"
#include "app/history/history_service.h"
#include "app/history/journal_reader.h"
#include "app/shell/log.h"
#include "app/shell/program_state.h"
#include "app/update/updater.h"
#include "app/window/history_window.h"
#include "app/window/message_boxes.h"
#include "app/window/qr_label.h"
#include "app/window/status_label.h"
#include "configuration/config.h"
#include "platform/autostart.h"
#include "util/lanczos.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace brenvik::window {

struct SessionActionTexts {
    const char* question_title;
    const char* question;
    const char* info_line;
    const char* box_title;
    const char* box_text;
    const char* error_line;
    const char* error_title;
    const char* error_text;
};

namespace {

constexpr char kTitleDash[] = "\u2013";
constexpr char kEye[] = "\U0001F441\uFE0F";
constexpr char kMonkey[] = "\U0001F648";
constexpr char kMoon[] = "\U0001F319";
constexpr char kSpinnerText[] = " You are connected to WhatsApp and the file watcher is active.";
constexpr char kTrayTitle[] = "Brenvik Watcher";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Characters (code points) of UTF-8 text.
std::size_t character_count(const std::string& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string window_title() {
    return std::string("Brenvik ") + kTitleDash + " v" + CURRENT_APP_VERSION;
}

WindowOptions with_defaults(WindowOptions options) {
    if (!options.start_update_check) {
        options.start_update_check = [](bool silent) { start_update_check_thread(silent); };
    }
    if (!options.open_folder) {
        options.open_folder = [](const QString& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    }
    return options;
}

// Vertical spacing that keeps its full height while the window has room and
// gives way down to a fifth of it on a short screen. Nothing else shrinks
// below its size hint (the live log asks for no more than its minimum), so
// the layout takes height from these gaps only once the log is at its
// smallest; they never grow.
class Gap final : public QSpacerItem {
public:
    explicit Gap(int height) : QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Maximum), floor_(height / 5) {}
    QSize minimumSize() const override { return {0, floor_}; }

private:
    int floor_;
};

// Puts `widget` into `grid` with spacing outside it, as a nested layout: the
// horizontal spacing fixed, the vertical one as gaps that give way.
void place(QGridLayout* grid, QWidget* widget, int row, int column, int column_span, QMargins spacing,
           Qt::Alignment alignment = {}) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(spacing.left(), 0, spacing.right(), 0);
    box->setSpacing(0);
    box->addItem(new Gap(spacing.top()));
    box->addWidget(widget, 1, alignment);
    box->addItem(new Gap(spacing.bottom()));
    grid->addLayout(box, row, column, 1, column_span);
}

// Puts `widget` into `grid` with fixed spacing outside it. For the status
// line: its height follows its width (it wraps), and a layout gives such an
// item its preferred height with the gaps at their full size, so gaps beside
// it would not give way but only make the window's minimum look smaller.
void place_fixed(QGridLayout* grid, QWidget* widget, int row, int column, QMargins spacing) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(spacing);
    box->setSpacing(0);
    box->addWidget(widget);
    grid->addLayout(box, row, column);
}

QGridLayout* bare_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

QFrame* frame(const char* style) {
    auto* f = new QFrame;
    set_style_name(f, style);
    return f;
}

QLabel* label(const QString& text) {
    auto* l = new QLabel(text);
    set_style_name(l, "TLabel");
    return l;
}

QPushButton* button(const QString& text, const char* name) {
    // "&" would mark a keyboard shortcut; the texts show it as it is.
    auto* b = new QPushButton(QString(text).replace('&', "&&"));
    b->setObjectName(name);
    set_style_name(b, "TButton");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The scroll area's own vertical bar, kept hidden; every change of its range,
// steps or value is copied to the bar shown beside the area. Its steps change
// without a signal, so following the signals alone leaves the shown bar with
// a stale page step, or with its default range when the area had set its
// range before the bar was made.
class MirroredScrollBar final : public QScrollBar {
public:
    explicit MirroredScrollBar(QScrollBar* shown) : QScrollBar(Qt::Vertical), shown_(shown) {}

    void copy_to_shown() {
        if (!shown_) {
            return;
        }
        shown_->setPageStep(pageStep());
        shown_->setSingleStep(singleStep());
        shown_->setRange(minimum(), maximum());
        shown_->setValue(value());
    }

protected:
    void sliderChange(SliderChange change) override {
        QScrollBar::sliderChange(change);
        copy_to_shown();
    }

private:
    QPointer<QScrollBar> shown_;
};

// A separate vertical scroll bar that scrolls `area` and follows it.
QScrollBar* following_scroll_bar(QAbstractScrollArea* area) {
    auto* bar = new QScrollBar(Qt::Vertical);
    set_style_name(bar, "Vertical.TScrollbar");
    auto* inner = new MirroredScrollBar(bar);
    // The area hands the old bar's range, steps and value to the new one.
    area->setVerticalScrollBar(inner);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner->copy_to_shown();
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    return bar;
}

// The payload of a data URL: after the first comma up to the next one.
std::string data_url_payload(const std::string& value) {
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
    if (!image.loadFromData(bytes)) {
        throw std::runtime_error("cannot identify image file");
    }
    return image;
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

MainWindow::MainWindow(WindowOptions options) : options_(with_defaults(std::move(options))) {
    set_dialogs(make_gui_dialogs());
    MessageBoxes::set_parent(this);
    QPointer<MainWindow> self(this);
    program_state::set_exit_handler([self](int status) {
        if (!qApp) {
            std::exit(status);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, status] {
                if (self) {
                    self->quit_with_status(status);
                } else {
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
    api_key_visible_ = false;

    // The key itself never reaches the log: one "*" per character.
    log::info("Config loaded - Watch Directory: '" + dir_var_ + "'");
    log::info("Config loaded - API Key: '" + std::string(character_count(api_var_), '*') + "' (masked)");
    log::info("Config loaded - Session: '" + sess_var_ + "'");

    create_menu();
    create_ui();
    fix_minimum_size();
    // The written size, within the screen's free area (the position is the
    // window manager's).
    resize(placed_in_room(QRect(QPoint(0, 0), QSize(1050, 780)), frame_margins(), minimumSize(), free_area()).size());
    start_threads();

    working_spinner_state_ = 0;
    working_spinner_id_ = new QTimer(this);
    working_spinner_id_->setSingleShot(true);
    connect(working_spinner_id_, &QTimer::timeout, this, [this] { _animate_working_status(); });

    // The status poll first, then the log poll.
    status_poll_ = std::make_unique<QueuePoll>(options_.timings.poll, [this] { process_status_queue(); });
    log_poll_ = std::make_unique<QueuePoll>(options_.timings.poll, [this] { process_log_queue(); });
    status_poll_->start();
    log_poll_->start();
}

MainWindow::~MainWindow() {
    // A Logout or Restart still waiting for the gateway is left to end on its
    // own: its outcome has no window to go to.
    if (session_command_) {
        session_command_->abandon(options_.worker_join_limit);
        session_command_.reset();
    }
    program_state::set_exit_handler(nullptr);
    MessageBoxes::set_parent(nullptr);
    status_poll_.reset();
    log_poll_.reset();
    stop_tray_icon();
    if (status_worker_) {
        status_worker_->stop();
        // The worker is not waited for beyond a moment: a pass blocked on a
        // slow gateway must not hold the program's end. It keeps its queue.
        if (!status_worker_->join(options_.worker_join_limit)) {
            (void)status_worker_.release();
            (void)status_q_.release();
        }
    }
}

// ---- Menus ----

void MainWindow::create_menu() {
    // The menus take the colours of the theme in force now and keep them.
    const QString menu_sheet = QStringLiteral(
                                   "QMenu { background-color: %1; color: %2; } "
                                   "QMenu::item:selected { background-color: %3; color: %4; }")
                                   .arg(colors_.menu_bg, colors_.menu_fg, colors_.menu_selected_bg, colors_.button_fg);
    QMenuBar* bar = menuBar();
    tools_menu_ = bar->addMenu("Tools");
    tools_menu_->setObjectName("tools_menu");
    tools_menu_->setStyleSheet(menu_sheet);
    connect(tools_menu_->addAction("Check WhatsApp Status"), &QAction::triggered, this, [this] { check_status(); });
    connect(tools_menu_->addAction("Check for Updates"), &QAction::triggered, this,
            [this] { options_.start_update_check(false); });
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
    refresh();
    connect(menu, &QMenu::aboutToShow, item, refresh);
    connect(item, &QAction::triggered, this, [item, refresh](bool on) {
        try {
            platform::autostart::set_enabled(on);
            log::info(on ? "Brenvik will start at log-in." : "Brenvik will no longer start at log-in.");
        } catch (const std::exception& e) {
            log::error(std::string("Changing the start at log-in failed: ") + e.what());
            MessageBoxes::error("Start at Log-in Error",
                                std::string("Failed to change the start at log-in: ") + e.what());
        }
        refresh();
    });
}

void MainWindow::show_about() {
    Config cfg;
    const std::string text = window_title() + "\n\nMobile: " + cfg.get_text({"contact_details", "mobile"}, "N/A") +
                             "\nWebsite: " + cfg.get_text({"contact_details", "website"}, "N/A") +
                             "\nEmail: " + cfg.get_text({"contact_details", "email"}, "N/A");
    MessageBoxes::info("About Brenvik", text);
}

void MainWindow::open_logs() {
    const QString folder = QString::fromStdString(program_state::log_base_dir().string());
    if (!options_.open_folder(folder)) {
        log::warning("Could not open the log folder: " + folder.toStdString());
    }
}

// ---- Layout ----

QRect placed_in_room(const QRect& client, const QMargins& frame, QSize minimum, const QRect& room) {
    const QSize size = client.size().boundedTo(room.size().shrunkBy(frame)).expandedTo(minimum);
    const QSize outer = size.grownBy(frame);
    QPoint at = client.topLeft() - QPoint(frame.left(), frame.top());
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    return QRect(at + QPoint(frame.left(), frame.top()), size);
}

QRect MainWindow::free_area() const {
    if (options_.free_area) {
        return options_.free_area();
    }
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The frame is known once the window is on screen, on X11 only once the
// window manager has framed it. Before that a title bar and borders as most
// desktops draw them stand in for it.
QMargins MainWindow::frame_margins() const {
    if (windowHandle() && isVisible()) {
        return windowHandle()->frameMargins();
    }
    return QMargins(8, 31, 8, 8);
}

// The smallest window that shows every control in every status: a QR code
// counted in although none is shown yet (at the least size it is drawn at,
// QrLabel), the line about today's failed messages too, and the status line
// one line taller, as the text shown with a QR code takes two lines at the
// narrowest width. Set on the window itself, it keeps the layout from growing
// the window when a QR code or that line arrives.
// Measured once before the first show and again once shown, when the group
// boxes know the room their styled titles take.
void MainWindow::fix_minimum_size() {
    ensurePolished();
    // A minimum of the window's own, so that measuring moves nothing on screen.
    setMinimumSize(minimumSize());
    // A blank code of the shown size stands in for the real one; a label
    // works out its size hints again when its picture changes.
    QPixmap blank(350, 350);
    blank.fill(Qt::transparent);
    qr_lbl_->setPixmap(blank);
    const bool failed_line_shown = !history_lbl_->isHidden();
    const QString failed_line = history_lbl_->text();
    history_lbl_->setText(failed_today_line(999));
    history_lbl_->setVisible(true);
    settle_layouts();
    QSize least = layout()->totalMinimumSize();
    if (qr_image_) {
        qr_lbl_->setPixmap(*qr_image_);
    } else {
        qr_lbl_->clear();
    }
    history_lbl_->setText(failed_line);
    history_lbl_->setVisible(failed_line_shown);
    settle_layouts();
    least.rheight() += QFontMetrics(status_lbl_->font()).lineSpacing();
    setMinimumSize(least);
}

// Runs the layout requests that a changed size hint sends up the widget tree,
// so that the window's layout reports the new minimum at once.
void MainWindow::settle_layouts() {
    for (QLayout* each : findChildren<QLayout*>()) {
        each->invalidate();
    }
    for (int level = 0; level < 12; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    layout()->activate();
}

// Keeps the whole frame in the screen's free area: smaller where the area is,
// and moved in where it sticks out.
void MainWindow::keep_on_screen() {
    if (!isVisible() || isMinimized() || isMaximized() || isFullScreen()) {
        return;
    }
    fitted_frame_ = frame_margins();
    const QRect placed = placed_in_room(geometry(), fitted_frame_, minimumSize(), free_area());
    if (placed.size() != size()) {
        resize(placed.size());
    }
    if (placed.topLeft() != geometry().topLeft()) {
        // move() places the frame.
        move(placed.topLeft() - QPoint(fitted_frame_.left(), fitted_frame_.top()));
    }
}

// A task bar that appears after the window (a panel started later at log-in)
// or a screen whose free area changes moves the window in again.
void MainWindow::follow_free_area() {
    disconnect(free_area_changed_);
    if (QScreen* on = screen()) {
        free_area_changed_ = connect(on, &QScreen::availableGeometryChanged, this, [this] { keep_on_screen(); });
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_before_) {
        shown_before_ = true;
        follow_free_area();
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { follow_free_area(); });
        // The frame arrives with the first show; check once it is there.
        QTimer::singleShot(0, this, [this] {
            fix_minimum_size();
            keep_on_screen();
        });
        return;
    }
    // Back from the tray: the free area may have changed meanwhile.
    QTimer::singleShot(0, this, [this] { keep_on_screen(); });
}

// A window manager frames the window after it is mapped and then moves it
// into the frame: once the frame differs from the one the window was fitted
// with, it is fitted again. The operator moving the window changes no frame.
void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (shown_before_ && windowHandle() && windowHandle()->frameMargins() != fitted_frame_) {
        keep_on_screen();
    }
}

void MainWindow::create_ui() {
    auto* main_frame = new QWidget;
    main_frame->setObjectName("central");
    auto* stack = new QVBoxLayout(main_frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(create_header());
    stack->addWidget(create_body(), 1);
    auto* log_place = new QVBoxLayout;
    log_place->setContentsMargins(10, 0, 10, 0);
    log_place->setSpacing(0);
    log_place->addItem(new Gap(10));
    log_place->addWidget(create_log_box(), 1);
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

    logo_lbl_ = static_cast<QLabel*>(create_logo_label());
    place(grid, logo_lbl_, 0, 0, 1, {0, 10, 0, 10}, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(frame("Header.TFrame"), 0, 1);

    theme_btn_ = new QCheckBox(QString::fromUtf8(kMoon));
    theme_btn_->setObjectName("theme_btn");
    set_style_name(theme_btn_, "TCheckbutton");
    theme_btn_->setChecked(dark_mode_);
    connect(theme_btn_, &QCheckBox::clicked, this, [this] { toggle_theme(); });
    place(grid, theme_btn_, 0, 2, 1, {0, 10, 0, 10}, Qt::AlignRight | Qt::AlignVCenter);
    return header;
}

QWidget* MainWindow::create_logo_label() {
    const std::string value = Config().get_text({"gui", "logo_path"}, "");
    logo_photo_.reset();
    pil_logo_image_.reset();
    tray_mark_.reset();
    if (!value.empty() && value.find("data:image") != std::string::npos) {
        try {
            const QImage decoded = decode_image(data_url_payload(value));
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
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    place(grid, create_status_panel(), 1, 0, 1, {10, 10, 10, 10});
    place(grid, create_settings_panel(), 1, 1, 1, {10, 10, 10, 10});
    grid->addItem(new Gap(10), 2, 0);
    return body;
}

QWidget* MainWindow::create_status_panel() {
    auto* box = new QGroupBox("Status");
    box->setObjectName("status_box");
    set_style_name(box, "TLabelframe");
    auto* grid = bare_grid(box);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 0);

    auto* status_line = new StatusLabel(QString::fromUtf8("Initializing\u2026"));
    status_lbl_ = status_line;
    status_lbl_->setObjectName("status_lbl");
    status_lbl_->setTextFormat(Qt::PlainText);
    set_style_name(status_lbl_, "Status.TLabel");
    status_lbl_->setAlignment(Qt::AlignCenter);
    // A long line wraps, centred, instead of widening the window.
    status_lbl_->setWordWrap(true);
    place_fixed(grid, new StatusLine(status_line), 0, 0, {10, 10, 10, 10});

    qr_lbl_ = new QrLabel;
    qr_lbl_->setObjectName("qr_lbl");
    set_style_name(qr_lbl_, "TLabel");
    qr_lbl_->setAlignment(Qt::AlignCenter);
    qr_lbl_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    place(grid, qr_lbl_, 1, 0, 1, {0, 10, 0, 10});

    progress_ = new QProgressBar;
    progress_->setObjectName("progress");
    set_style_name(progress_, "TProgressbar");
    progress_->setOrientation(Qt::Horizontal);
    progress_->setTextVisible(false);
    set_progress_running(false);
    place(grid, progress_, 2, 0, 1, {20, 20, 20, 20});

    history_lbl_ = new QLabel;
    history_lbl_->setObjectName("history_lbl");
    history_lbl_->setTextFormat(Qt::PlainText);
    set_style_name(history_lbl_, "TLabel");
    history_lbl_->setAlignment(Qt::AlignCenter);
    history_lbl_->hide();
    place(grid, history_lbl_, 3, 0, 1, {10, 0, 10, 10});
    return box;
}

QWidget* MainWindow::create_settings_panel() {
    auto* box = new QGroupBox("Settings");
    box->setObjectName("settings_box");
    set_style_name(box, "TLabelframe");
    auto* grid = bare_grid(box);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    grid->setRowStretch(9, 1);

    place(grid, label("Watch Directories"), 0, 0, 2, {15, 15, 15, 5}, Qt::AlignLeft);

    // Folder list: the list box and its scroll bar.
    auto* folders = frame("TFrame");
    auto* folders_row = new QHBoxLayout(folders);
    folders_row->setContentsMargins(0, 0, 0, 0);
    folders_row->setSpacing(5);
    dir_listbox_ = new QListWidget;
    dir_listbox_->setObjectName("dir_listbox");
    dir_listbox_->setSelectionMode(QAbstractItemView::SingleSelection);
    dir_listbox_->setFrameShape(QFrame::NoFrame);
    dir_listbox_->setFont(theme_fonts().main());
    // Five rows high.
    dir_listbox_->setFixedHeight(5 * QFontMetrics(theme_fonts().main()).lineSpacing() + 4);
    for (const QString& piece : qs(dir_var_).split(';')) {
        const QString folder = piece.trimmed();
        if (!folder.isEmpty()) {
            dir_listbox_->addItem(folder);
        }
    }
    folders_row->addWidget(dir_listbox_, 1);
    folders_row->addWidget(following_scroll_bar(dir_listbox_));
    place(grid, folders, 1, 0, 2, {15, 2, 15, 2});

    auto* buttons = frame("TFrame");
    auto* buttons_row = new QHBoxLayout(buttons);
    buttons_row->setContentsMargins(0, 0, 0, 0);
    buttons_row->setSpacing(10);
    auto* add_btn = button("Add Folder", "add_folder_btn");
    auto* remove_btn = button("Remove Selected", "remove_folder_btn");
    connect(add_btn, &QPushButton::clicked, this, [this] { add_directory(); });
    connect(remove_btn, &QPushButton::clicked, this, [this] { remove_directory(); });
    buttons_row->addWidget(add_btn, 1);
    buttons_row->addWidget(remove_btn, 1);
    place(grid, buttons, 2, 0, 2, {15, 10, 15, 10});

    place(grid, label("API Key"), 3, 0, 2, {15, 15, 15, 5}, Qt::AlignLeft);
    api_entry_ = new QLineEdit(qs(api_var_));
    api_entry_->setObjectName("api_entry");
    set_style_name(api_entry_, "TEntry");
    api_entry_->setEchoMode(QLineEdit::Password);
    place(grid, api_entry_, 4, 0, 1, {15, 2, 5, 2});
    toggle_api_btn_ = button(QString::fromUtf8(kEye), "toggle_api_btn");
    connect(toggle_api_btn_, &QPushButton::clicked, this, [this] { toggle_api_key_visibility(); });
    place(grid, toggle_api_btn_, 4, 1, 1, {0, 2, 15, 2}, Qt::AlignRight);

    place(grid, label("Session"), 5, 0, 2, {15, 15, 15, 5}, Qt::AlignLeft);
    sess_entry_ = new QLineEdit(qs(sess_var_));
    sess_entry_->setObjectName("sess_entry");
    set_style_name(sess_entry_, "TEntry");
    place(grid, sess_entry_, 6, 0, 2, {15, 2, 15, 2});

    auto* save_btn = button("Save & Restart Watcher", "save_btn");
    connect(save_btn, &QPushButton::clicked, this, [this] { save_config(); });
    place(grid, save_btn, 7, 0, 2, {15, 25, 15, 5});
    auto* logout_btn = button("Logout", "logout_btn");
    connect(logout_btn, &QPushButton::clicked, this, [this] { logout_session(); });
    place(grid, logout_btn, 8, 0, 1, {15, 5, 5, 25});
    auto* restart_btn = button("Restart", "restart_btn");
    connect(restart_btn, &QPushButton::clicked, this, [this] { restart_session_action(); });
    place(grid, restart_btn, 8, 1, 1, {5, 5, 15, 25});
    return box;
}

QWidget* MainWindow::create_log_box() {
    auto* box = new QGroupBox("Live Log");
    box->setObjectName("log_box");
    set_style_name(box, "TLabelframe");
    auto* grid = bare_grid(box);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);

    log_text_ = new QPlainTextEdit;
    log_text_->setObjectName("log_text");
    log_text_->setReadOnly(true);
    log_text_->setFrameShape(QFrame::NoFrame);
    log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text_->setWordWrapMode(QTextOption::WordWrap);
    log_text_->setFont(theme_fonts().log());
    log_text_->setMaximumBlockCount(options_.live_log_lines);
    // It takes the height the window has to spare, and on a short screen gives
    // way down to three lines before any spacing does (its own wish of eight
    // lines would compete with the gaps).
    log_text_->setMinimumHeight(3 * QFontMetrics(theme_fonts().log()).lineSpacing());
    QSizePolicy log_policy = log_text_->sizePolicy();
    log_policy.setVerticalPolicy(QSizePolicy::Ignored);
    log_text_->setSizePolicy(log_policy);
    // The text and its scroll bar share one row of gaps, so that they keep
    // the same height when the gaps give way: 15 around the text, the bar 15
    // from the box's right edge.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(15, 0, 15, 0);
    row->setSpacing(15);
    row->addWidget(log_text_, 1);
    row->addWidget(following_scroll_bar(log_text_));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addItem(new Gap(15));
    column->addLayout(row, 1);
    column->addItem(new Gap(15));
    grid->addLayout(column, 0, 0, 1, 2);
    return box;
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
        l->setObjectName(QStringLiteral("footer_%1").arg(key));
        grid->setColumnStretch(column, 1);
        grid->addWidget(l, 1, column++, Qt::AlignLeft);
    }
    return footer;
}

// ---- Settings actions ----

void MainWindow::check_status() {
    if (status_worker_) {
        status_worker_->check_now();
    } else {
        log::warning("Status worker not initialized yet.");
    }
}

void MainWindow::add_directory() {
    // Where the person was last, else beside the folders already watched.
    QString start = last_chosen_folder_;
    if (start.isEmpty() && dir_listbox_->count() > 0) {
        start = dir_listbox_->item(0)->text();
    }
    const QString chosen = MessageBoxes::choose_folder(start);
    if (chosen.isEmpty()) {
        return;
    }
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(chosen));
    last_chosen_folder_ = folder;
    for (int i = 0; i < dir_listbox_->count(); ++i) {
        if (dir_listbox_->item(i)->text() == folder) {
            MessageBoxes::info("Info", "Directory already in list.");
            return;
        }
    }
    dir_listbox_->addItem(folder);
}

void MainWindow::remove_directory() {
    const QModelIndexList selected = dir_listbox_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    int first = selected.front().row();
    for (const QModelIndex& index : selected) {
        first = std::min(first, index.row());
    }
    delete dir_listbox_->takeItem(first);
    // The list would move its selection to the next folder, which a second
    // press would then remove without anyone having chosen it.
    dir_listbox_->selectionModel()->clear();
}

void MainWindow::toggle_api_key_visibility() {
    if (api_key_visible_) {
        api_entry_->setEchoMode(QLineEdit::Password);
        toggle_api_btn_->setText(QString::fromUtf8(kEye));
        api_key_visible_ = false;
    } else {
        api_entry_->setEchoMode(QLineEdit::Normal);
        toggle_api_btn_->setText(QString::fromUtf8(kMonkey));
        api_key_visible_ = true;
    }
}

void MainWindow::save_config() {
    std::string failure;
    std::string joined;
    try {
        Config cfg;
        QStringList folders;
        for (int i = 0; i < dir_listbox_->count(); ++i) {
            folders << dir_listbox_->item(i)->text();
        }
        joined = folders.join(';').toStdString();
        cfg.set({"directory", "watch_directories"}, joined);
        cfg.set({"whatsapp", "api_key"}, api_entry_->text().toStdString());
        cfg.set({"whatsapp", "session"}, sess_entry_->text().toStdString());
        cfg.set({"whatsapp", "base_url"}, cfg.get({"whatsapp", "base_url"}).value_or(Json("")));
        cfg.save_config();
        // Every write puts the whole tree on disk, so the last one decides
        // what the file holds.
        if (cfg.last_save_error()) {
            failure = cfg.path().string() + ": " + *cfg.last_save_error();
        }
    } catch (const std::exception& e) {
        // A configuration folder that could not be made at all.
        failure = e.what();
    }
    if (!failure.empty()) {
        // The file keeps the previous settings, and so does the running watcher.
        log::error("Save failed: " + failure);
        MessageBoxes::error("Save Error", "Failed to save configuration: " + failure);
        return;
    }
    // The files in a folder new to the list are its baseline: never caught up.
    if (const auto service = history::history_service()) {
        service->folders_added(history::folders_added(dir_var_, joined));
    }
    dir_var_ = joined;
    stop_watch_directory();
    MessageBoxes::info("Configuration Saved",
                       "Configuration has been saved successfully.\n\n"
                       "WhatsApp status will re-check and the file watcher will restart if connected.");
    check_status();
}

void MainWindow::session_action(const SessionActionTexts& texts,
                                std::function<void(const std::string&, const std::string&, const std::string&)> call) {
    // One command at a time: the buttons wait while one is on its way.
    if (session_command_) {
        return;
    }
    if (!MessageBoxes::yes_no(texts.question_title, texts.question)) {
        return;
    }
    std::string api_key, session, base_url;
    try {
        // The saved settings, not what the entries hold now.
        Config cfg;
        api_key = cfg.get_text({"whatsapp", "api_key"}, "");
        session = cfg.get_text({"whatsapp", "session"}, "");
        base_url = cfg.get_text({"whatsapp", "base_url"}, "");
    } catch (const std::exception& e) {
        session_command_ended(texts, std::string(e.what()));
        return;
    }
    if (api_key.empty() || session.empty()) {
        MessageBoxes::error("Error", "API Key or Session not configured.");
        return;
    }
    // The gateway may take its full time-out to answer: the call runs on a
    // thread of its own and the window keeps drawing, with the bar running.
    session_command_ = std::make_unique<SessionCommand>(
        this, [call = std::move(call), api_key, session, base_url] { call(api_key, session, base_url); },
        [this, &texts](const SessionCommand::Outcome& failure) {
            session_command_.reset();
            session_command_ended(texts, failure);
        });
    show_session_command();
}

void MainWindow::show_session_command() {
    for (const char* name : {"logout_btn", "restart_btn"}) {
        if (auto* button = findChild<QPushButton*>(name)) {
            button->setEnabled(!session_command_);
        }
    }
    show_progress();
}

void MainWindow::session_command_ended(const SessionActionTexts& texts, const SessionCommand::Outcome& failure) {
    show_session_command();
    if (failure) {
        log::error(texts.error_line + *failure);
        MessageBoxes::error(texts.error_title, texts.error_text + *failure);
        return;
    }
    log::info(texts.info_line);
    MessageBoxes::info(texts.box_title, texts.box_text);
    check_status();
}

void MainWindow::logout_session() {
    static const SessionActionTexts texts{
        "Confirm Logout",
        "Are you sure you want to log out of the current WhatsApp session?",
        "Logout command sent successfully.",
        "Logout",
        "Logout command sent. The session should restart shortly.",
        "Logout failed: ",
        "Logout Error",
        "Failed to logout: ",
    };
    session_action(texts, [](const std::string& key, const std::string& session, const std::string& url) {
        logout(key, session, url);
    });
}

void MainWindow::restart_session_action() {
    static const SessionActionTexts texts{
        "Confirm Restart",
        "Are you sure you want to forcefully restart the current WhatsApp session?",
        "Restart command sent successfully.",
        "Restart",
        "Restart command sent. The session should restart shortly.",
        "Restart failed: ",
        "Restart Error",
        "Failed to restart: ",
    };
    session_action(texts, [](const std::string& key, const std::string& session, const std::string& url) {
        restart_session(key, session, url);
    });
}

// ---- Status panel and live log ----

void MainWindow::start_threads() {
    if (options_.run_status_worker) {
        status_worker_ = std::make_unique<StatusWorker>(*status_q_, options_.worker_intervals);
        status_worker_->start();
    }
    update_timer_ = new QTimer(this);
    update_timer_->setSingleShot(true);
    update_timer_->setInterval(options_.timings.update_delay);
    connect(update_timer_, &QTimer::timeout, this, [this] { options_.start_update_check(true); });
    update_timer_->start();
}

void MainWindow::process_status_queue() {
    while (auto st = status_q_->get_nowait()) {
        update_ui(*st);
    }
    refresh_failed_line();
}

void MainWindow::process_log_queue() {
    while (auto msg = log::log_q().get_nowait()) {
        append_log(*msg);
    }
}

bool MainWindow::spinner_running() const {
    return working_spinner_id_ && working_spinner_id_->isActive();
}

bool MainWindow::progress_running() const {
    return progress_->minimum() == 0 && progress_->maximum() == 0;
}

void MainWindow::stop_spinner() {
    working_spinner_id_->stop();
    working_spinner_state_ = 0;
}

void MainWindow::set_progress_running(bool running) {
    status_progress_ = running;
    show_progress();
}

void MainWindow::show_progress() {
    if (status_progress_ || session_command_) {
        if (!progress_running()) {
            progress_->setRange(0, 0);
        }
    } else {
        progress_->setRange(0, 1);
        progress_->setValue(0);
    }
}

void MainWindow::clear_qr() {
    qr_lbl_->clear();
    qr_image_.reset();
}

void MainWindow::update_ui(const SessionState& st) {
    if (st.phase != SessionPhase::working && spinner_running()) {
        stop_spinner();
    }
    switch (st.phase) {
        case SessionPhase::working:
            clear_qr();
            set_progress_running(false);
            if (!spinner_running()) {
                _animate_working_status();
            }
            log::debug("UI Status: Connected and watching.");
            break;
        case SessionPhase::pairing:
            status_lbl_->setText("Please scan the QR code to connect to WhatsApp.");
            set_progress_running(false);
            show_qr(st.qr);
            break;
        case SessionPhase::failed:
            status_lbl_->setText(QString::fromUtf8("WhatsApp session failed. Attempting to log out and restart\u2026"));
            clear_qr();
            set_progress_running(true);
            log::warning("UI Status: Session failed, attempting restart.");
            break;
        case SessionPhase::qr_missing:
            status_lbl_->setText("Failed to retrieve QR code. Retrying in 5 seconds...");
            clear_qr();
            set_progress_running(true);
            log::warning("UI Status: QR retrieval failed.");
            break;
        case SessionPhase::connecting:
            status_lbl_->setText(QString::fromUtf8("Connecting to WhatsApp\u2026"));
            clear_qr();
            set_progress_running(true);
            log::info(std::string("UI Status: Connecting (") + phase_name(st.phase) + ").");
            break;
    }
}

void MainWindow::show_qr(const QImage& code) {
    try {
        if (code.isNull()) {
            throw std::runtime_error("cannot identify image file");
        }
        const QImage resized = lanczos_resize(code, 350, 350);
        qr_image_ = displayable(resized);
        qr_lbl_->setPixmap(*qr_image_);
        log::info("UI Status: Displaying QR code.");
    } catch (const std::exception& e) {
        clear_qr();
        status_lbl_->setText("Failed to load QR image. Retrying...");
        log::error(std::string("Error in QR display: ") + e.what());
    }
}

void MainWindow::_animate_working_status() {
    status_lbl_->setText(QString(QChar(WORKING_SPINNER_CHARS[working_spinner_state_])) + kSpinnerText);
    working_spinner_state_ = (working_spinner_state_ + 1) % 4;
    working_spinner_id_->start(options_.timings.spinner);
}

void MainWindow::append_log(const std::string& msg) {
    log_text_->appendPlainText(qs(msg));
    QScrollBar* bar = log_text_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// ---- Themes ----

void MainWindow::apply_theme(bool dark) {
    colors_ = dark ? dark_colors() : light_colors();
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    }
    // The sheet carries the root background, the named styles and the
    // colours of the folder list and the live log.
    setStyleSheet(build_style_sheet(colors_));
    if (history_window_) {
        history_window_->apply_colors(colors_);
    }
}

void MainWindow::toggle_theme() {
    dark_mode_ = !dark_mode_;
    apply_theme(dark_mode_);
    const QSignalBlocker block(theme_btn_);
    theme_btn_->setChecked(dark_mode_);
}

// ---- Closing and tray ----

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    on_closing();
    if (quitting_) {
        event->accept();
    }
}

void MainWindow::on_closing() {
    if (!watcher_active()) {
        quit_app();
        return;
    }
    const Answer answer = MessageBoxes::yes_no_cancel("Quit or Minimize",
                                                      "WhatsApp is connected and watching.\n\n"
                                                      "Do you want to quit the application completely (Yes),\n"
                                                      "or minimize it to the system tray (No)?");
    if (answer == Answer::Yes) {
        quit_app();
    } else if (answer == Answer::No) {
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
    stop_watch_directory();
    if (status_worker_ && status_worker_->is_running) {
        status_worker_->stop();
    }
    stop_tray_icon();
    quitting_ = true;
    hide();
    close();
    QCoreApplication::exit(status);
}

void MainWindow::create_tray_icon() {
    if (tray_icon_) {
        return;
    }
    TraySpec spec;
    spec.name = "Brenvik";
    spec.title = failed_line_.isEmpty() ? QString(kTrayTitle) : QString(kTrayTitle) + "\n" + failed_line_;
    spec.image = pil_logo_image_ ? *pil_logo_image_ : default_tray_image();
    // A tray icon is square and small: the logo's mark, or the drawn square.
    spec.icon = square_tray_icon(pil_logo_image_ ? tray_mark_ : std::nullopt);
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

void MainWindow::stop_tray_icon() {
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
    if (tray_icon_) {
        stop_tray_icon();
        log::info("System tray icon stopped, main window restored.");
    }
}

void MainWindow::quit_app_from_tray() {
    log::info("Quit initiated from system tray.");
    schedule([this] { quit_app(); });
}

void MainWindow::schedule(std::function<void()> fn) {
    QTimer::singleShot(0, this, std::move(fn));
}

// ---- History ----

namespace {

std::filesystem::path history_journal_of(const WindowOptions& options) {
    if (!options.history_journal.empty()) {
        return options.history_journal;
    }
    const auto service = history::history_service();
    return service ? service->journal_path() : std::filesystem::path();
}

}  // namespace

void MainWindow::open_history() {
    if (!history_window_) {
        HistoryWindowOptions options;
        options.journal = history_journal_of(options_);
        options.open_folder = options_.open_folder;
        history_window_ = new HistoryWindow(std::move(options), colors_, this);
        history_window_->setAttribute(Qt::WA_DeleteOnClose);
    }
    history_window_->showNormal();
    history_window_->raise();
    history_window_->activateWindow();
}

void MainWindow::refresh_failed_line() {
    const auto service = history::history_service();
    auto not_recording = service ? service->not_recording_reason() : std::nullopt;
    if (not_recording != not_recording_) {
        not_recording_ = std::move(not_recording);
        show_history_line();
    }
    const std::int64_t now = history::system_now_ms();
    const std::int64_t day = history::local_day_start(now);
    const std::uint64_t generation = service ? service->generation() : 0;
    // Looked up again only after a write to the journal or at a new day.
    if (generation == history_generation_ && day == history_day_) {
        return;
    }
    history_generation_ = generation;
    history_day_ = day;
    const std::filesystem::path journal = history_journal_of(options_);
    if (journal.empty()) {
        return;
    }
    if (!history_reader_ || history_reader_->journal() != journal) {
        history_reader_ = std::make_unique<history::JournalReader>(journal);
    }
    // The reader (and with it every delivery) ends with this window.
    history_reader_->post<int>([day](history::HistoryQuery& query) { return query.failed_since(day); },
                               [this](int count) {
                                   QMetaObject::invokeMethod(
                                       this,
                                       [this, count] {
                                           failed_count_ = count;
                                           show_history_line();
                                       },
                                       Qt::QueuedConnection);
                               },
                               // No journal yet, or one that cannot be read: the line stays as it is.
                               nullptr);
}

void MainWindow::show_history_line() {
    const QString failed = failed_today_line(failed_count_);
    const QString line = history_status_line(not_recording_, failed_count_);
    history_lbl_->setText(line);
    history_lbl_->setVisible(!line.isEmpty());
    if (failed == failed_line_) {
        return;
    }
    failed_line_ = failed;
    if (tray_icon_) {
        tray_icon_->set_title(failed.isEmpty() ? QString(kTrayTitle) : QString(kTrayTitle) + "\n" + failed);
    }
}

}  // namespace brenvik::window
