/*
 * Builds the settings form and carries out its buttons. The widgets hold the working copy of the
 * values: edits to the folders, key and session reach the core when save_config() collects them
 * through settings(). Logout and Restart share session_action(), which asks, starts the command in
 * the core and returns; session_command_ended() reports the result later. Both the start and the
 * end call show_session_command(), so the buttons follow what the core says is running. Message
 * boxes block, so steps placed after them wait until they are closed.
 */
#include "app/window/settings_panel.h"

#include "app/base/log.h"
#include "app/window/message_boxes.h"
#include "app/window/theme.h"
#include "app/window/widget_helpers.h"

#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace brenvik::window {

// Texts of one session command. The command's callback keeps a reference to this struct, so an
// instance must outlive the command. error_line and error_text end in a colon and a space because
// the failure text is appended to them.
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

constexpr char kEye[] = "\U0001F441\uFE0F";
constexpr char kMonkey[] = "\U0001F648";

}  // namespace

// The three strings only fill the fields at the start; later changes live in the widgets.
SettingsPanel::SettingsPanel(core::AppCore& core, const std::string& dir_var, const std::string& api_var,
                             const std::string& sess_var, SettingsHooks hooks, QWidget* parent)
    : QGroupBox("Settings", parent), core_(core), hooks_(std::move(hooks)) {
    setObjectName("settings_box");
    set_style_name(this, "TLabelframe");
    auto* grid = bare_grid(this);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    // Row 9 holds no widget and takes the spare height, so rows 0 to 8 stay together at the top.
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
    // The reverse of the join in settings(). Blank pieces are dropped: "/a; /b;;" gives /a and /b,
    // and an empty string gives an empty list.
    for (const QString& piece : qs(dir_var).split(';')) {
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
    api_entry_ = new QLineEdit(qs(api_var));
    api_entry_->setObjectName("api_entry");
    set_style_name(api_entry_, "TEntry");
    api_entry_->setEchoMode(QLineEdit::Password);
    place(grid, api_entry_, 4, 0, 1, {15, 2, 5, 2});
    toggle_api_btn_ = button(QString::fromUtf8(kEye), "toggle_api_btn");
    connect(toggle_api_btn_, &QPushButton::clicked, this, [this] { toggle_api_key_visibility(); });
    place(grid, toggle_api_btn_, 4, 1, 1, {0, 2, 15, 2}, Qt::AlignRight);

    place(grid, label("Session"), 5, 0, 2, {15, 15, 15, 5}, Qt::AlignLeft);
    sess_entry_ = new QLineEdit(qs(sess_var));
    sess_entry_->setObjectName("sess_entry");
    set_style_name(sess_entry_, "TEntry");
    place(grid, sess_entry_, 6, 0, 2, {15, 2, 15, 2});

    auto* save_btn = button("Save & Restart Watcher", "save_btn");
    connect(save_btn, &QPushButton::clicked, this, [this] { save_config(); });
    place(grid, save_btn, 7, 0, 2, {15, 25, 15, 5});
    logout_btn_ = button("Logout", "logout_btn");
    connect(logout_btn_, &QPushButton::clicked, this, [this] { logout_session(); });
    place(grid, logout_btn_, 8, 0, 1, {15, 5, 5, 25});
    restart_btn_ = button("Restart", "restart_btn");
    connect(restart_btn_, &QPushButton::clicked, this, [this] { restart_session_action(); });
    place(grid, restart_btn_, 8, 1, 1, {5, 5, 15, 25});
}

void SettingsPanel::add_directory() {
    // Where the person was last, else beside the folders already watched.
    QString start = last_chosen_folder_;
    if (start.isEmpty() && dir_listbox_->count() > 0) {
        start = dir_listbox_->item(0)->text();
    }
    const QString chosen = MessageBoxes::choose_folder(start);
    if (chosen.isEmpty()) {
        return;
    }
    // Brought to one spelling, so that the exact text comparison below can find a folder chosen
    // before: on Windows C:/a/../b becomes C:\b.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(chosen));
    // Remembered before the duplicate check, so the next chooser opens here even if the folder was
    // not added.
    last_chosen_folder_ = folder;
    for (int i = 0; i < dir_listbox_->count(); ++i) {
        if (dir_listbox_->item(i)->text() == folder) {
            MessageBoxes::info("Info", "Directory already in list.");
            return;
        }
    }
    dir_listbox_->addItem(folder);
}

void SettingsPanel::remove_directory() {
    const QModelIndexList selected = dir_listbox_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    int first = selected.front().row();
    for (const QModelIndex& index : selected) {
        first = std::min(first, index.row());
    }
    // takeItem() hands the item over to the caller, and the list no longer deletes it.
    delete dir_listbox_->takeItem(first);
    // The list would move its selection to the next folder, which a second
    // press would then remove without anyone having chosen it.
    dir_listbox_->selectionModel()->clear();
}

// Only the display changes: text() returns the real key in both modes, so settings() reads it
// while it is hidden too.
void SettingsPanel::toggle_api_key_visibility() {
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

// Reads the fields as they stand, saved or not. Folders /a and /b become "/a;/b"; an empty list
// becomes an empty string.
core::Settings SettingsPanel::settings() const {
    QStringList folders;
    for (int i = 0; i < dir_listbox_->count(); ++i) {
        folders << dir_listbox_->item(i)->text();
    }
    return {folders.join(';').toStdString(), api_entry_->text().toStdString(), sess_entry_->text().toStdString()};
}

void SettingsPanel::save_config() {
    const core::Settings values = settings();
    // A value here means failure and carries its text. Returning at once keeps the saved hook and
    // the status check from acting on settings that were not stored.
    if (const auto failure = core_.save_settings(values)) {
        // The file keeps the previous settings, and so does the running watcher.
        log::error("Save failed: " + *failure);
        MessageBoxes::error("Save Error", "Failed to save configuration: " + *failure);
        return;
    }
    // The hook is optional. It runs before the box, so its work does not wait for the person to
    // close it.
    if (hooks_.saved) {
        hooks_.saved(values.watch_directories);
    }
    MessageBoxes::info("Configuration Saved",
                       "Configuration has been saved successfully.\n\n"
                       "WhatsApp status will re-check and the file watcher will restart if connected.");
    core_.check_now();
}

// Returns without waiting for the command's outcome. The callback holds this and a reference to
// texts, so the panel and the texts must still exist when the command ends.
void SettingsPanel::session_action(const SessionActionTexts& texts, core::SessionCommandKind kind) {
    // One command at a time: the buttons wait while one is on its way.
    if (core_.session_command_running()) {
        return;
    }
    if (!MessageBoxes::yes_no(texts.question_title, texts.question)) {
        return;
    }
    // The gateway may take its full time-out to answer: the core runs the
    // call on a thread of its own and the window keeps drawing, the bar running.
    const core::CommandStart start = core_.run_session_command(
        kind, [this, &texts](const SessionCommand::Outcome& failure) { session_command_ended(texts, failure); });
    if (start == core::CommandStart::not_configured) {
        MessageBoxes::error("Error", "API Key or Session not configured.");
        return;
    }
    // A start result other than these two leaves the buttons and the hook untouched.
    if (start == core::CommandStart::started) {
        show_session_command();
    }
}

// Asks the core instead of being told, so one method serves both the start and the end, and a
// command that is already over does not leave the buttons disabled. At the end the core must
// already report it as not running, or the buttons stay disabled.
void SettingsPanel::show_session_command() {
    const bool running = core_.session_command_running();
    logout_btn_->setEnabled(!running);
    restart_btn_->setEnabled(!running);
    if (hooks_.command_running) {
        hooks_.command_running(running);
    }
}

// An empty failure means success. This must run on the GUI thread, since it touches widgets. The
// buttons are updated before any box opens, because they would otherwise stay disabled until it
// was closed.
void SettingsPanel::session_command_ended(const SessionActionTexts& texts, const SessionCommand::Outcome& failure) {
    show_session_command();
    if (failure) {
        log::error(texts.error_line + *failure);
        MessageBoxes::error(texts.error_title, texts.error_text + *failure);
        return;
    }
    log::info(texts.info_line);
    MessageBoxes::info(texts.box_title, texts.box_text);
    core_.check_now();
}

void SettingsPanel::logout_session() {
    // Static because the callback uses the texts after this method has returned, when a plain
    // local would be gone. The initialisers follow the order of the struct's members, so moving a
    // member there means moving its text here.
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
    session_action(texts, core::SessionCommandKind::logout);
}

void SettingsPanel::restart_session_action() {
    // Static for the same reason as in logout_session().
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
    session_action(texts, core::SessionCommandKind::restart);
}

}  // namespace brenvik::window
