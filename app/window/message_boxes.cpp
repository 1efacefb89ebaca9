/*
 * Raises modal Qt message boxes and the folder chooser, or answers them from a script without
 * showing anything. The public calls and the GuiDialogs adapter end in raise() or choose_folder(),
 * which reach the GUI thread through on_gui(). There a queued scripted answer is used first, then
 * the unattended default, and a real dialog last; the result is recorded for take_raised(). The
 * queues, the record and the settings live in one process-wide Script, whose mutex is released
 * while a dialog is open.
 */
#include "app/window/message_boxes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <deque>
#include <mutex>
#include <utility>

namespace brenvik::window {
namespace {

// The mutex is not recursive, so code that holds it must not call a MessageBoxes method.
struct Script {
    std::mutex mutex;
    std::deque<Answer> answers;
    std::deque<QString> directories;
    std::vector<RaisedBox> raised;
    bool unattended = false;
    // Not owned: QPointer turns null when the widget is destroyed, and the common parent is then
    // none.
    QPointer<QWidget> parent;
};

Script& script() {
    static Script s;
    return s;
}

// Used when no box is shown or a box ends without a known button. YesNo gives No here, although
// its visible box has Yes as the default button.
Answer default_answer(BoxKind kind) {
    switch (kind) {
        case BoxKind::YesNo:
        case BoxKind::YesNoDefaultNo:
            return Answer::No;
        case BoxKind::YesNoCancel:
        case BoxKind::Folder:
            return Answer::Cancel;
        default:
            return Answer::Ok;
    }
}

bool on_gui_thread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

// Runs `fn` on the GUI thread and returns its result; the calling thread waits.
template <typename Fn>
auto on_gui(Fn fn) -> decltype(fn()) {
    using Result = decltype(fn());
    // A blocking queued call to its own thread would wait for itself for ever, so the GUI thread
    // runs fn directly. Without an application there is no event loop to post to, and fn runs on
    // the caller's thread.
    if (!qApp || on_gui_thread()) {
        return fn();
    }
    Result result{};
    // Capturing by reference works because this thread stays blocked until the lambda has ended.
    // The GUI thread must be free to process events: if it is itself waiting for this thread,
    // neither goes on.
    QMetaObject::invokeMethod(
        qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

// The open top-level window `over` names, else the boxes' parent. Looked up
// among the windows that exist, on the GUI thread, so a handle of a window
// closed meanwhile is never followed.
QWidget* parent_for(DialogParent over) {
    if (over.window && qApp) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (static_cast<const void*>(window) == over.window && window->isVisible()) {
                return window;
            }
        }
    }
    return script().parent;
}

Answer show_box(BoxKind kind, const QString& title, const QString& text, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    switch (kind) {
        case BoxKind::Info:
            box.setIcon(QMessageBox::Information);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case BoxKind::Warning:
            box.setIcon(QMessageBox::Warning);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case BoxKind::Error:
            box.setIcon(QMessageBox::Critical);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case BoxKind::YesNo:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case BoxKind::YesNoDefaultNo:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            break;
        case BoxKind::YesNoCancel:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case BoxKind::Folder:
            break;
    }
    // exec() runs a nested event loop, so calls posted from other threads are handled while the
    // box is open. The caller must not hold the script mutex here, or a box raised meanwhile would
    // lock up the GUI thread.
    box.exec();
    const auto* clicked = box.clickedButton();
    // Closing a YesNo box without pressing a button counts as No, since Qt takes the sole No-role
    // button as the escape button. A box ended by code, with no button clicked, reaches the
    // default branch.
    switch (box.standardButton(const_cast<QAbstractButton*>(clicked))) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Cancel:
            return Answer::Cancel;
        case QMessageBox::Ok:
            return Answer::Ok;
        default:
            return default_answer(kind);
    }
}

// Decides on the GUI thread: a scripted answer, the unattended default or the
// real box. Records what was raised.
Answer raise(BoxKind kind, const std::string& title, const std::string& text, DialogParent over) {
    return on_gui([&]() -> Answer {
        QWidget* parent = parent_for(over);
        std::optional<Answer> answer;
        {
            std::lock_guard lock(script().mutex);
            // Scripted answers go before the unattended default. With Yes and No queued and
            // unattended on, three yes_no_cancel() boxes get Yes, No and then Cancel. The answer
            // is handed out whatever the box's kind, so a queued Ok makes yes_no() return false.
            if (!script().answers.empty()) {
                answer = script().answers.front();
                script().answers.pop_front();
            } else if (script().unattended || !qApp) {
                answer = default_answer(kind);
            }
        }
        if (!answer) {
            answer = show_box(kind, QString::fromStdString(title), QString::fromStdString(text), parent);
        }
        // Recorded once answered, so a box raised while another is open stands before that one in
        // the record.
        std::lock_guard lock(script().mutex);
        script().raised.push_back({kind, title, text, on_gui_thread(), *answer, {}, parent});
        return *answer;
    });
}

// Lets code that knows only the Dialogs interface reach MessageBoxes. It holds no state, so its
// instances share the same script and record.
class GuiDialogs final : public Dialogs {
public:
    void show_info(const std::string& title, const std::string& text) override { MessageBoxes::info(title, text); }
    void show_warning(const std::string& title, const std::string& text) override {
        MessageBoxes::warning(title, text);
    }
    void show_error(const std::string& title, const std::string& text) override { MessageBoxes::error(title, text); }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return MessageBoxes::yes_no(title, text);
    }
    bool ask_yes_no_default_no(const std::string& title, const std::string& text) override {
        return MessageBoxes::yes_no_default_no(title, text);
    }
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override {
        return MessageBoxes::yes_no_cancel(title, text);
    }
    void show_info_over(DialogParent over, const std::string& title, const std::string& text) override {
        MessageBoxes::info(title, text, over);
    }
    void show_warning_over(DialogParent over, const std::string& title, const std::string& text) override {
        MessageBoxes::warning(title, text, over);
    }
    void show_error_over(DialogParent over, const std::string& title, const std::string& text) override {
        MessageBoxes::error(title, text, over);
    }
    bool ask_yes_no_over(DialogParent over, const std::string& title, const std::string& text) override {
        return MessageBoxes::yes_no(title, text, over);
    }
    bool ask_yes_no_default_no_over(DialogParent over, const std::string& title, const std::string& text) override {
        return MessageBoxes::yes_no_default_no(title, text, over);
    }
};

}  // namespace

// Converts from QWidget* just as parent_for() does, so the two addresses compare equal. A null
// window gives a null handle, which selects the common parent.
DialogParent dialog_parent(const QWidget* window) {
    return DialogParent{static_cast<const void*>(window)};
}

Answer MessageBoxes::info(const std::string& title, const std::string& text, DialogParent over) {
    return raise(BoxKind::Info, title, text, over);
}
Answer MessageBoxes::warning(const std::string& title, const std::string& text, DialogParent over) {
    return raise(BoxKind::Warning, title, text, over);
}
Answer MessageBoxes::error(const std::string& title, const std::string& text, DialogParent over) {
    return raise(BoxKind::Error, title, text, over);
}
bool MessageBoxes::yes_no(const std::string& title, const std::string& text, DialogParent over) {
    return raise(BoxKind::YesNo, title, text, over) == Answer::Yes;
}
bool MessageBoxes::yes_no_default_no(const std::string& title, const std::string& text, DialogParent over) {
    return raise(BoxKind::YesNoDefaultNo, title, text, over) == Answer::Yes;
}
Answer MessageBoxes::yes_no_cancel(const std::string& title, const std::string& text, DialogParent over) {
    return raise(BoxKind::YesNoCancel, title, text, over);
}

QString MessageBoxes::choose_folder(const QString& start_folder) {
    return on_gui([&start_folder]() -> QString {
        // Optional because an empty string is already an answer, a cancelled chooser; no value
        // means that the real chooser must be shown.
        std::optional<QString> chosen;
        {
            std::lock_guard lock(script().mutex);
            if (!script().directories.empty()) {
                chosen = script().directories.front();
                script().directories.pop_front();
            } else if (script().unattended || !qApp) {
                chosen = QString();
            }
        }
        if (!chosen) {
            chosen = QFileDialog::getExistingDirectory(script().parent, QString(), start_folder);
        }
        std::lock_guard lock(script().mutex);
        // The chosen folder goes into text and the answer follows from it: a scripted /data is
        // recorded as Ok, an empty one as Cancel.
        script().raised.push_back({BoxKind::Folder,
                                   {},
                                   chosen->toStdString(),
                                   on_gui_thread(),
                                   chosen->isEmpty() ? Answer::Cancel : Answer::Ok,
                                   start_folder.toStdString(),
                                   script().parent.data()});
        return *chosen;
    });
}

void MessageBoxes::set_parent(QWidget* parent) {
    std::lock_guard lock(script().mutex);
    script().parent = parent;
}

// Answers are used oldest first, one per box. The folder chooser does not take from this queue.
void MessageBoxes::set_next_answer(Answer answer) {
    std::lock_guard lock(script().mutex);
    script().answers.push_back(answer);
}

void MessageBoxes::set_next_directory(const QString& directory) {
    std::lock_guard lock(script().mutex);
    script().directories.push_back(directory);
}

void MessageBoxes::set_unattended(bool on) {
    std::lock_guard lock(script().mutex);
    script().unattended = on;
}

// Moves the record out and leaves an empty one under the same lock, so no entry is lost or
// returned twice.
std::vector<RaisedBox> MessageBoxes::take_raised() {
    std::lock_guard lock(script().mutex);
    return std::exchange(script().raised, {});
}

// The parent given to set_parent() stays.
void MessageBoxes::reset_for_tests() {
    std::lock_guard lock(script().mutex);
    script().answers.clear();
    script().directories.clear();
    script().raised.clear();
    script().unattended = false;
}

std::shared_ptr<Dialogs> make_gui_dialogs() {
    return std::make_shared<GuiDialogs>();
}

}  // namespace brenvik::window
