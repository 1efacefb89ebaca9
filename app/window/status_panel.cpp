/*
 * Turns each published session state into a status text, a QR code or none, and a busy bar that is
 * on or off, and drives the animation of text and bar from one single-shot timer. update_ui is the
 * entry point: it stops an outdated spinner, then sets the widgets for the phase. Changes to the
 * spinner or bar, and to the visibility of the panel or its window, end in update_ticking, which
 * alone starts or stops the timer. The timer's tick advances what is on and asks update_ticking
 * for the next one.
 */
#include "app/window/status_panel.h"

#include "app/base/log.h"
#include "app/base/program_state.h"
#include "app/window/busy_bar.h"
#include "app/window/history_window.h"
#include "app/window/qr_label.h"
#include "app/window/status_label.h"
#include "app/window/theme.h"
#include "app/window/widget_helpers.h"
#include "app/window/lanczos.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace brenvik::window {
namespace {

// The leading space separates this text from the spinner character put in front of it.
constexpr char kSpinnerText[] = " You are connected to WhatsApp and the file watcher is active.";
// How far the busy bar's chunk moves at each step of the timer.
constexpr int kBusyStepPx = 24;

}  // namespace

StatusPanel::StatusPanel(std::chrono::milliseconds spinner, QWidget* parent)
    : QGroupBox("Status", parent), spinner_(spinner) {
    setObjectName("status_box");
    set_style_name(this, "TLabelframe");
    // The timer first: the bar asks it at once.
    working_spinner_state_ = 0;
    working_spinner_id_ = new QTimer(this);
    // Single-shot, so a tick is followed by another only if update_ticking finds one still wanted.
    working_spinner_id_->setSingleShot(true);
    connect(working_spinner_id_, &QTimer::timeout, this, [this] { tick(); });
    auto* grid = bare_grid(this);
    grid->setColumnStretch(0, 1);
    // Spare height goes to row 1, the QR code; the rows around it keep the height they need.
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 0);

    // Kept in a local of its own type because StatusLine takes a StatusLabel, while the member is
    // a plain QLabel pointer.
    auto* status_line = new StatusLabel(QString::fromUtf8("Initializing\u2026"));
    status_lbl_ = status_line;
    status_lbl_->setObjectName("status_lbl");
    // StatusLabel caches hints and pictures only for plain text; with QLabel's default format each
    // spinner step would take the slow path.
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

    progress_ = new BusyBar;
    progress_->setObjectName("progress");
    set_style_name(progress_, "TProgressbar");
    progress_->setOrientation(Qt::Horizontal);
    progress_->setTextVisible(false);
    // Reaches progress_ and the timer through show_progress and update_ticking, so both must exist
    // by now.
    set_progress_running(false);
    place(grid, progress_, 2, 0, 1, {20, 20, 20, 20});

    history_lbl_ = new QLabel;
    history_lbl_->setObjectName("history_lbl");
    history_lbl_->setTextFormat(Qt::PlainText);
    set_style_name(history_lbl_, "TLabel");
    history_lbl_->setAlignment(Qt::AlignCenter);
    history_lbl_->hide();
    place(grid, history_lbl_, 3, 0, 1, {10, 0, 10, 10});
}

void StatusPanel::set_history_line(const QString& line) {
    history_lbl_->setText(line);
    history_lbl_->setVisible(!line.isEmpty());
}

// Calls must come in pairs, true then false: a second true in a row would save the sample line as
// if it were the real one.
void StatusPanel::show_tallest(bool tallest) {
    if (tallest) {
        // A blank code of the shown size stands in for the real one; a label
        // works out its size hints again when its picture changes.
        QPixmap blank(350, 350);
        // A new QPixmap has undefined contents until it is filled.
        blank.fill(Qt::transparent);
        qr_lbl_->setPixmap(blank);
        // isHidden rather than isVisible: before the window is on screen isVisible is false even
        // for a line that is meant to show.
        saved_line_shown_ = !history_lbl_->isHidden();
        saved_line_ = history_lbl_->text();
        history_lbl_->setText(failed_today_line(999));
        history_lbl_->setVisible(true);
        return;
    }
    // qr_image_ is untouched by the measuring, so it tells whether a code or an empty label has to
    // come back.
    if (qr_image_) {
        qr_lbl_->setPixmap(*qr_image_);
    } else {
        qr_lbl_->clear();
    }
    history_lbl_->setText(saved_line_);
    history_lbl_->setVisible(saved_line_shown_);
}

int StatusPanel::status_line_spacing() const {
    return QFontMetrics(status_lbl_->font()).lineSpacing();
}

bool StatusPanel::spinner_running() const {
    return spinner_on_;
}

bool StatusPanel::progress_running() const {
    return progress_->busy();
}

bool StatusPanel::animating() const {
    return working_spinner_id_->isActive();
}

// Resetting the index makes the next start begin at the first character. The timer goes on if the
// bar is still busy.
void StatusPanel::stop_spinner() {
    spinner_on_ = false;
    working_spinner_state_ = 0;
    update_ticking();
}

bool StatusPanel::seen() const {
    // Qt counts a minimised window as visible, so the window state has to be asked separately.
    return isVisible() && !(window()->windowState() & Qt::WindowMinimized);
}

void StatusPanel::update_ticking() {
    if ((spinner_on_ || progress_->busy()) && seen()) {
        // Starting an active timer would begin its interval anew, so frequent updates could keep
        // putting off the next tick.
        if (!working_spinner_id_->isActive()) {
            working_spinner_id_->start(spinner_);
        }
    } else {
        working_spinner_id_->stop();
    }
}

void StatusPanel::tick() {
    // The animation step already restarts the timer; the update_ticking below then changes
    // nothing, but it is what keeps a bar without a spinner moving.
    if (spinner_on_) {
        _animate_working_status();
    }
    progress_->step(kBusyStepPx);
    update_ticking();
}

void StatusPanel::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // The window is known once the panel is in it; its minimising and
    // restoring reach the panel as state changes of that window.
    if (window() != watched_window_) {
        // The panel may have moved to another window; the old one must no longer report to it.
        if (watched_window_) {
            watched_window_->removeEventFilter(this);
        }
        watched_window_ = window();
        watched_window_->installEventFilter(this);
    }
    update_ticking();
}

void StatusPanel::hideEvent(QHideEvent* event) {
    QGroupBox::hideEvent(event);
    // Qt has already marked the panel as not visible when this event arrives, so the timer stops
    // here.
    update_ticking();
}

bool StatusPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_window_ && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show ||
                                       event->type() == QEvent::Hide)) {
        update_ticking();
    }
    // The base class lets the event through, so the window still handles it.
    return QGroupBox::eventFilter(watched, event);
}

void StatusPanel::set_progress_running(bool running) {
    status_progress_ = running;
    show_progress();
}

void StatusPanel::set_command_running(bool running) {
    command_running_ = running;
    show_progress();
}

void StatusPanel::show_progress() {
    // Two separate requests, joined by "or": if a command ends while the session is in its failed
    // phase, false and true still give a running bar.
    progress_->set_busy(status_progress_ || command_running_);
    update_ticking();
}

void StatusPanel::clear_qr() {
    qr_lbl_->clear();
    // Dropping the stored code too keeps show_tallest from bringing back an outdated one.
    qr_image_.reset();
}

void StatusPanel::update_ui(const SessionState& st) {
    // Comes first because the choice of spinning below reads the new summary.
    status_summary_ = status_summary_of(st);
    const bool spins = st.phase == SessionPhase::working && status_summary_.state == StatusState::watching;
    // Stopped before any text is set; otherwise the next tick would write the connected line over
    // the new phase's text.
    if (!spins && spinner_running()) {
        stop_spinner();
    }
    switch (st.phase) {
        case SessionPhase::working:
            clear_qr();
            if (!spins) {
                // Connected, but nothing is watched: never the watching line.
                status_lbl_->setText(QString::fromStdString(status_summary_.whole()));
                set_progress_running(false);
                break;
            }
            // Set before the animation step that appends it. A spinner already running picks up a
            // changed suffix at its next tick.
            spinner_suffix_ =
                status_summary_.next_step.empty() ? QString() : " " + QString::fromStdString(status_summary_.next_step);
            set_progress_running(false);
            // Only a stopped spinner is stepped here; stepping a running one would make it jump
            // ahead with each published state.
            if (!spinner_running()) {
                _animate_working_status();
            }
            log::debug("UI Status: Connected and watching.");
            break;
        case SessionPhase::pairing:
            status_lbl_->setText("Please scan the QR code to connect to WhatsApp.");
            set_progress_running(false);
            // Comes after the text above, since show_qr replaces that text when the image cannot
            // be shown.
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
            if (st.cause != SessionCause::none) {
                // The cause and the next step; the worker logs the line once
                // when it changes. The bar runs while Brenvik tries again by
                // itself, not while it waits for the person.
                status_lbl_->setText(QString::fromStdString(status_summary_.whole()));
                clear_qr();
                set_progress_running(status_summary_.kind != StatusKind::needs_attention);
                break;
            }
            status_lbl_->setText(QString::fromUtf8("Connecting to WhatsApp\u2026"));
            clear_qr();
            set_progress_running(true);
            log::info(std::string("UI Status: Connecting (") + phase_name(st.phase) + ").");
            break;
    }
}

void StatusPanel::show_qr(const QImage& code) {
    // Both failures are thrown to reach the one handler below, and do not leave this method.
    try {
        if (code.isNull()) {
            throw std::runtime_error("cannot identify image file");
        }
        // The same size as the blank in show_tallest; change both together, or the window's least
        // size is measured for the wrong code.
        const QImage resized = lanczos_resize(code, 350, 350);
        QPixmap pixmap = QPixmap::fromImage(resized);
        if (pixmap.isNull()) {
            throw std::runtime_error("cannot make the image displayable");
        }
        qr_image_ = std::move(pixmap);
        qr_lbl_->setPixmap(*qr_image_);
        log::info("UI Status: Displaying QR code.");
    } catch (const std::exception& e) {
        // Removes an earlier code as well, so it does not stay on screen beside the failure text.
        clear_qr();
        status_lbl_->setText("Failed to load QR image. Retrying...");
        log::error(std::string("Error in QR display: ") + e.what());
    }
}

void StatusPanel::_animate_working_status() {
    // Set before update_ticking, which reads it. Called from update_ui, this shows the first
    // character at once instead of one interval later.
    spinner_on_ = true;
    status_lbl_->setText(QString(QChar(WORKING_SPINNER_CHARS[working_spinner_state_])) + kSpinnerText +
                         spinner_suffix_);
    // Keeps the index within 0 to 3: after 3 comes (3 + 1) % 4 = 0.
    working_spinner_state_ = (working_spinner_state_ + 1) % 4;
    update_ticking();
}

}  // namespace brenvik::window
