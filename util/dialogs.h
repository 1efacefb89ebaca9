// Message boxes and questions, raised by whoever installed the implementation:
// the window shows them on the GUI thread (the caller waits for the answer),
// tests script the answers. No implementation installed: every box is
// dismissed at once and every question is answered no.
// A box belongs to the main window unless it names another window it is for
// (DialogParent): a box of the History window stays over that window.
#pragma once

#include <memory>
#include <string>

namespace brenvik {

enum class Answer { Ok, Yes, No, Cancel };

// The window a box is raised over, as an opaque handle of the GUI's (the
// window's address). The GUI uses it only while that window is alive and
// known to it; anything else, and none, means the main window.
struct DialogParent {
    const void* window = nullptr;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // The same question with No as the default button: for a question whose
    // careless Yes could do harm (a second send).
    virtual bool ask_yes_no_default_no(const std::string& title, const std::string& text) {
        return ask_yes_no(title, text);
    }
    virtual Answer ask_yes_no_cancel(const std::string& title, const std::string& text) = 0;

    // The same boxes over `parent`. An implementation without windows shows
    // them as above.
    virtual void show_info_over(DialogParent, const std::string& title, const std::string& text) {
        show_info(title, text);
    }
    virtual void show_warning_over(DialogParent, const std::string& title, const std::string& text) {
        show_warning(title, text);
    }
    virtual void show_error_over(DialogParent, const std::string& title, const std::string& text) {
        show_error(title, text);
    }
    virtual bool ask_yes_no_over(DialogParent, const std::string& title, const std::string& text) {
        return ask_yes_no(title, text);
    }
    virtual bool ask_yes_no_default_no_over(DialogParent, const std::string& title, const std::string& text) {
        return ask_yes_no_default_no(title, text);
    }
};

std::shared_ptr<Dialogs> dialogs();
// Installs `impl` (nullptr restores the silent default); returns the previous one.
std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> impl);

}  // namespace brenvik
