// Message boxes and questions, raised by whoever installed the implementation:
// the window shows them on the GUI thread (the caller waits for the answer),
// tests script the answers. No implementation installed: every box is
// dismissed at once and every question is answered no.
#pragma once

#include <memory>
#include <string>

namespace brenvik {

enum class Answer { Ok, Yes, No, Cancel };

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
};

std::shared_ptr<Dialogs> dialogs();
// Installs `impl` (nullptr restores the silent default); returns the previous one.
std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> impl);

}  // namespace brenvik
