// The settings panel: the watched folders, the API key (masked unless shown)
// and the session name as edits in progress, and its actions: Save, Logout and
// Restart, carried out by the application core, with their questions and
// boxes here.
#pragma once

#include "app/core/app_core.h"

#include <QGroupBox>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace brenvik::window {

struct SessionActionTexts;

// What the panel tells the window.
struct SettingsHooks {
    // After a successful Save, with the watch list saved.
    std::function<void(const std::string& watch_list)> saved;
    // When a Logout or Restart sets off or has ended (the window's bar).
    std::function<void(bool running)> command_running;
};

class SettingsPanel final : public QGroupBox {
public:
    // Shows the watch list `dir_var` (folders joined by ";"), the API key and
    // the session name as loaded.
    SettingsPanel(core::AppCore& core, const std::string& dir_var, const std::string& api_var,
                  const std::string& sess_var, SettingsHooks hooks, QWidget* parent = nullptr);

    void add_directory();
    void remove_directory();
    void toggle_api_key_visibility();
    void save_config();
    void logout_session();
    void restart_session_action();
    bool api_key_visible() const { return api_key_visible_; }

    // What the panel holds now, as Save writes it: the folders joined by ";"
    // in list order, the key and the session exactly as typed.
    core::Settings settings() const;

private:
    void session_action(const SessionActionTexts& texts, core::SessionCommandKind kind);
    void session_command_ended(const SessionActionTexts& texts, const SessionCommand::Outcome& failure);
    // Logout and Restart wait while a command is on its way, and the bar runs.
    void show_session_command();

    core::AppCore& core_;
    SettingsHooks hooks_;
    QListWidget* dir_listbox_ = nullptr;
    QString last_chosen_folder_;  // Add Folder's, for its next start
    QLineEdit* api_entry_ = nullptr;
    QPushButton* toggle_api_btn_ = nullptr;
    QLineEdit* sess_entry_ = nullptr;
    QPushButton* logout_btn_ = nullptr;
    QPushButton* restart_btn_ = nullptr;
    bool api_key_visible_ = false;
};

}  // namespace brenvik::window
