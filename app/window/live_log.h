// The Live Log box: every log message as the log queue delivers it, newest at
// the bottom and scrolled into view; read-only to the person.
#pragma once

#include <QGroupBox>

#include <string>

class QPlainTextEdit;

namespace brenvik::window {

class LiveLog final : public QGroupBox {
public:
    // `lines`: how many lines the view keeps; older ones leave it.
    explicit LiveLog(int lines, QWidget* parent = nullptr);

    void append_log(const std::string& msg);

private:
    QPlainTextEdit* log_text_ = nullptr;
};

}  // namespace brenvik::window
