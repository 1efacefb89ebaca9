// Every message box, question and folder chooser of the program passes through
// here: the window calls it directly, the core reaches it through dialogs().
// Boxes are raised on the GUI thread; a caller on another thread waits for the
// answer. Tests script the next answers and read what was raised.
#pragma once

#include "util/dialogs.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace brenvik::window {

enum class BoxKind { Info, Warning, Error, YesNo, YesNoDefaultNo, YesNoCancel, Folder };

struct RaisedBox {
    BoxKind kind;
    std::string title;
    std::string text;
    bool on_gui_thread;
    Answer answer;
    std::string start_folder;  // the folder chooser's: where it opened
    const QWidget* parent = nullptr;  // the window the box was raised over
};

// A window as util/dialogs.h names it.
DialogParent dialog_parent(const QWidget* window);

// Each box is raised over `over` when that window is given and still open,
// otherwise over the parent set below.
class MessageBoxes {
public:
    static Answer info(const std::string& title, const std::string& text, DialogParent over = {});
    static Answer warning(const std::string& title, const std::string& text, DialogParent over = {});
    static Answer error(const std::string& title, const std::string& text, DialogParent over = {});
    static bool yes_no(const std::string& title, const std::string& text, DialogParent over = {});
    // No the default button.
    static bool yes_no_default_no(const std::string& title, const std::string& text, DialogParent over = {});
    // Question icon, Cancel the default button; closing the box is Cancel.
    static Answer yes_no_cancel(const std::string& title, const std::string& text, DialogParent over = {});
    // The folder chooser (no title), opened in `start_folder` (none: the
    // system's choice); empty when cancelled.
    static QString choose_folder(const QString& start_folder = {});

    // The parent of the boxes (the main window), or none.
    static void set_parent(QWidget* parent);

    // Test scripting. A scripted answer (or folder) is used by the next box
    // (or chooser) instead of showing it.
    static void set_next_answer(Answer answer);
    static void set_next_directory(const QString& directory);
    // With `on`, boxes without a scripted answer are not shown either: they
    // get their safe default (Ok, No, Cancel, no folder).
    static void set_unattended(bool on);
    // Everything raised since the last call, in order.
    static std::vector<RaisedBox> take_raised();
    static void reset_for_tests();
};

// The implementation of util/dialogs.h that goes through MessageBoxes.
std::shared_ptr<Dialogs> make_gui_dialogs();

}  // namespace brenvik::window
