// The status panel: the session's state line (with the spinner of a working
// session), the pairing QR code, the progress bar and the line about today's
// failed messages. It shows what the status worker publishes; all on the GUI
// thread. Spinner and bar are stepped by one timer, which runs only while
// one of them is on and the window is shown and not minimised.
#pragma once

#include "app/supervision/session_state.h"
#include "app/supervision/status_summary.h"

#include <QGroupBox>
#include <QPixmap>

#include <chrono>
#include <optional>

class QLabel;
class QTimer;

namespace brenvik::window {

class BusyBar;

class StatusPanel final : public QGroupBox {
public:
    // `spinner`: the time between two spinner ticks.
    explicit StatusPanel(std::chrono::milliseconds spinner, QWidget* parent = nullptr);

    // Shows one session state.
    void update_ui(const SessionState& st);
    // The bar also runs while a Logout or Restart is on its way.
    void set_command_running(bool running);
    // The line under the bar; hidden while empty.
    void set_history_line(const QString& line);

    // The panel at its tallest (a QR code of the shown size, the history line
    // shown) while the window measures its least size, then as it was.
    void show_tallest(bool tallest);
    // One line of the status line's font.
    int status_line_spacing() const;

    // The line of the state shown last (the window's tray tooltip and
    // closing question say the same).
    const StatusSummary& status_summary() const { return status_summary_; }

    // Whether the spinner or the bar is on; each turns only while seen.
    bool spinner_running() const;
    int working_spinner_state() const { return working_spinner_state_; }
    bool progress_running() const;
    // Whether their timer runs now.
    bool animating() const;
    const std::optional<QPixmap>& qr_image() const { return qr_image_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _animate_working_status();
    void stop_spinner();
    // One step of whatever is on, then the timer again if still wanted.
    void tick();
    // Starts or stops the timer by what is on and whether it is seen.
    void update_ticking();
    bool seen() const;
    void set_progress_running(bool running);
    void show_progress();
    void clear_qr();
    void show_qr(const QImage& code);

    std::chrono::milliseconds spinner_;
    QLabel* status_lbl_ = nullptr;
    QLabel* qr_lbl_ = nullptr;
    BusyBar* progress_ = nullptr;
    QLabel* history_lbl_ = nullptr;
    std::optional<QPixmap> qr_image_;
    StatusSummary status_summary_ = initial_status_summary();
    // What follows the spinner's written text: the folders watched.
    QString spinner_suffix_;
    int working_spinner_state_ = 0;
    bool spinner_on_ = false;
    QTimer* working_spinner_id_ = nullptr;  // the one timer of spinner and bar
    QWidget* watched_window_ = nullptr;     // whose minimising stops it
    bool status_progress_ = false;          // what the session's state asks of the bar
    bool command_running_ = false;
    // The history line as it was before show_tallest.
    QString saved_line_;
    bool saved_line_shown_ = false;
};

}  // namespace brenvik::window
