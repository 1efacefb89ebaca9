/*
 * Shows the journal's rows in a table that is read page by page away from the GUI thread, and lets
 * the selected ones be sent again, found on disk or copied. The model posts each read to its
 * JournalReader and takes the answer in a queued call on its own thread, where an answer older
 * than the last refresh is dropped by its serial number. Accepted answers and failures end in
 * loaded(), from which the window renews its buttons and note. The window also compares the
 * service's generation on a timer and reads again after a change, unless rows are selected. The
 * functions at the end build the text that the status panel shows.
 */
#include "app/window/history_window.h"

#include "app/history/history_service.h"
#include "app/window/message_boxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace brenvik::window {
namespace {

using history::HistoryRow;
using history::SendState;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Nothing and an empty text look the same afterwards; a caller that must tell them apart tests the
// optional first, as number_text() does.
QString qs(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s) : QString();
}

// At most `chars` characters of `text`, a longer one ending in "…": a row
// stored before values were cut may hold megabytes, which a paint must not
// lay out.
QString elided(const QString& text, int chars) {
    // The mark comes on top of the cut: with `chars` at 3, "abcdef" becomes "abc…".
    return text.size() <= chars ? text : text.left(chars) + QChar(0x2026);
}

QString time_text(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// A resend's time: the clock time on the day it went, with the date before.
QString short_time_text(std::int64_t ms, std::int64_t now) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // Compares local dates, not a distance of 24 hours: a resend at 23:50 seen at 00:10 the next
    // day is shown with its date.
    const bool today = at.date() == QDateTime::fromMSecsSinceEpoch(now).toLocalTime().date();
    return at.toString(today ? "HH:mm" : "yyyy-MM-dd HH:mm");
}

// Works on the path's text alone, so a row whose file is gone still has its name.
QString file_name(const HistoryRow& row) {
    return QFileInfo(qs(row.path)).fileName();
}

QString number_text(const HistoryRow& row) {
    return row.number ? qs(*row.number) : QStringLiteral("(whole file)");
}

// The attempt being sent right now. With no service running there is none, so a row still marked
// as sending then counts as one whose outcome is unknown and may be resent.
std::optional<std::int64_t> in_flight_now() {
    if (auto service = history::history_service()) {
        return service->in_flight_attempt();
    }
    return std::nullopt;
}

// Made without a parent: the layout it is added to gives it one, which then owns and deletes it.
QPushButton* button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    set_style_name(b, "TButton");
    return b;
}

}  // namespace

// ---- Model ----

HistoryModel::HistoryModel(std::filesystem::path journal, QObject* parent)
    : QAbstractTableModel(parent), reader_(std::move(journal)) {
    // The first read starts here, before the window has connected its slots. Nothing is missed,
    // because the answer is queued and cannot arrive until the event loop runs again.
    refresh();
}

HistoryModel::~HistoryModel() = default;

// Asks for up to PAGE rows that come before the attempt `before`, or for the first page when it is
// empty. `arrived` runs on the model's thread, and only if no refresh has happened since. Returns
// the reader's ticket, with which refresh() cancels older reads.
std::uint64_t HistoryModel::read_page(std::optional<std::int64_t> before, std::function<void(Page)> arrived) {
    const std::uint64_t serial = serial_;
    // The reader's destructor (with this model's) stops every delivery, so
    // `this` is alive whenever one is queued; Qt drops it if the model is
    // gone by the time the GUI thread gets to it.
    return reader_.post<Page>(
        [filter = filter_, before](history::HistoryQuery& query) { return query.page(filter, before, PAGE); },
        [this, serial, arrived = std::move(arrived)](Page page) {
            // The queued call moves the answer to the model's thread, so the rows are not changed
            // while the view reads them. The inner lambda is mutable so that the page can be moved
            // on instead of copied.
            QMetaObject::invokeMethod(
                this,
                [this, serial, arrived, page = std::move(page)]() mutable {
                    // A differing serial means that a refresh came after this read was posted; its
                    // rows may belong to another filter. For a current answer, `arrived` changes
                    // the rows and flags before loaded() goes out, so listeners see the finished
                    // state.
                    if (serial == serial_) {
                        error_.clear();
                        arrived(std::move(page));
                        Q_EMIT loaded();
                    }
                },
                Qt::QueuedConnection);
        },
        [this, serial](const std::string& error) {
            QMetaObject::invokeMethod(
                this, [this, serial, text = QString::fromUtf8(error)] { page_failed(serial, text); },
                Qt::QueuedConnection);
        });
}

// What a failure does depends on the read. A failed refresh empties the table, since the old rows
// may not fit the new filter; a failed further page keeps the rows already shown.
void HistoryModel::page_failed(std::uint64_t serial, const QString& error) {
    if (serial != serial_) {
        return;
    }
    error_ = error;
    if (resetting_) {
        beginResetModel();
        rows_.clear();
        // Lowered before endResetModel(), whose modelReset signal runs the window's
        // update_buttons() at once.
        resetting_ = false;
        endResetModel();
    }
    fetching_ = false;
    // Keeps the view from asking for the same failing page again and again; a later successful
    // refresh sets the flag anew.
    at_end_ = true;
    Q_EMIT loaded();
}

void HistoryModel::set_filter(history::HistoryFilter filter) {
    filter_ = std::move(filter);
    refresh();
}

// Reads again from the first page. The old rows stay on screen until the answer is there, so the
// table does not flash empty.
void HistoryModel::refresh() {
    // Must come before read_page(), which copies the serial. It also makes a further page on its
    // way stale; that page's callback will not run, which is why fetching_ is cleared here.
    ++serial_;
    resetting_ = true;
    fetching_ = false;
    const std::uint64_t ticket = read_page(std::nullopt, [this](Page page) {
        beginResetModel();
        rows_ = std::move(page);
        // A page shorter than PAGE is the last. An exactly full one leaves the end open, and the
        // next fetch then finds an empty page and closes it.
        at_end_ = rows_.size() < static_cast<std::size_t>(PAGE);
        resetting_ = false;
        endResetModel();
    });
    // A read for an earlier filter is of no use any more.
    reader_.cancel_before(ticket);
}

// The view asks this as it nears its last row. The table is flat, so a valid parent has nothing to
// fetch.
bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !at_end_ && !loading();
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
    // Checked again although canFetchMore() has most of this, as fetchMore() can be called
    // directly; with no rows, back() below would be undefined.
    if (parent.isValid() || at_end_ || loading() || rows_.empty()) {
        return;
    }
    fetching_ = true;
    // Goes on from the last row's attempt id, not from a count of rows, so attempts recorded in
    // the meantime do not shift the page.
    read_page(rows_.back().attempt_id, [this](Page page) {
        fetching_ = false;
        at_end_ = page.size() < static_cast<std::size_t>(PAGE);
        // An empty page must not reach beginInsertRows(): its last row would lie before its first.
        if (page.empty()) {
            return;
        }
        const int first = static_cast<int>(rows_.size());
        // The last row is inclusive: with 200 rows shown and 50 arriving, the range is 200 to 249.
        beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        endInsertRows();
    });
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// The first match wins, so the order matters: going out now, delivered by a resend, waiting for a
// retry, and only then the stored state.
QString HistoryModel::outcome_text(const HistoryRow& row, std::optional<std::int64_t> in_flight, std::int64_t now) {
    // An empty `in_flight` equals no attempt id, so without a running service no row reads as
    // being sent.
    if (row.state == SendState::sending && in_flight == row.attempt_id) {
        return QString::fromUtf8(row.origin == "retry" ? "retrying\u2026" : "sending\u2026");
    }
    // The row keeps its own state after a resend, so this has to come before the state is looked
    // at; a failed row would otherwise still read as failed.
    if (row.resolved_at) {
        return QString::fromUtf8("resent \u2713 ") + short_time_text(*row.resolved_at, now);
    }
    if (row.retry_at) {
        return "will retry at " + QDateTime::fromMSecsSinceEpoch(*row.retry_at).toLocalTime().toString("HH:mm");
    }
    // A row still marked as sending that is not the one in flight was cut off midway; whether it
    // arrived cannot be told.
    if (row.state == SendState::sending || row.state == SendState::unknown) {
        return "outcome unknown";
    }
    return QString::fromLatin1(state_name(row.state));
}

// Sent rows are allowed too; resend_selected() warns about those. The attempt in flight is
// refused, as it would go out twice.
bool HistoryModel::can_resend(const HistoryRow& row, std::optional<std::int64_t> in_flight) {
    return row.state == SendState::failed || row.state == SendState::unknown || row.state == SendState::sent ||
           (row.state == SendState::sending && in_flight != row.attempt_id) || history::is_declined_catch_up(row);
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    // Also covers a row beyond the rows now held, for which row_at() must not be called.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const HistoryRow& row = row_at(index.row());
    if (role == Qt::ToolTipRole) {
        // The voucher number is what a person looks a file up by; its tooltip names the file.
        return index.column() == VoucherNo ? elided(file_name(row), 4 * CELL_CHARS)
                                           : elided(qs(row.path), 4 * CELL_CHARS);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case Time:
            return time_text(row.at);
        case Voucher:
            return elided(qs(row.voucher), CELL_CHARS);
        case VoucherNo:
            return elided(qs(row.trn_no), CELL_CHARS);
        case Party:
            return elided(qs(row.party), CELL_CHARS);
        case Number:
            return elided(number_text(row), CELL_CHARS);
        case Outcome:
            // Worked out at each call and not stored, so a repaint follows the attempt in flight
            // without a new read.
            return outcome_text(row, in_flight_now());
        case Reason:
            // One line in the table; the details keep the whole text.
            return elided(qs(row.reason).simplified(), CELL_CHARS);
        default:
            return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // In the order of the column constants, since `section` is the index: a new column needs its
    // name at the same place.
    static const char* const names[] = {"Time", "Voucher", "Voucher No.", "Party", "Number", "Outcome", "Reason"};
    return section >= 0 && section < ColumnCount ? QString(names[section]) : QVariant();
}

// ---- Window ----

HistoryWindow::HistoryWindow(HistoryWindowOptions options, const ColorTable& colors, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options)) {
    // The caller's own function is kept; the default hands the rows to the running service and
    // does nothing when there is none.
    if (!options_.resend) {
        // A box the resend raises (a file that is gone) is this window's.
        options_.resend = [parent = dialog_parent(this)](std::vector<HistoryRow> rows) {
            if (auto service = history::history_service()) {
                service->resend(std::move(rows), parent);
            }
        };
    }
    // A false result makes open_selected_folder() show its warning.
    if (!options_.open_folder) {
        options_.open_folder = [](const QString& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    }
    setObjectName("history_window");
    setWindowTitle("History");
    resize(980, 560);

    // The theme's style sheet colours what lies inside a "central" widget.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* central = new QWidget;
    central->setObjectName("central");
    outer->addWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(15, 15, 15, 15);
    auto* filters = new QHBoxLayout;
    problems_ = new QCheckBox("Problems");
    problems_->setObjectName("problems");
    problems_->setToolTip("Only failed and skipped rows and those whose outcome is unknown");
    set_style_name(problems_, "TCheckbutton");
    search_ = new QLineEdit;
    search_->setObjectName("history_search");
    search_->setPlaceholderText(QString::fromUtf8("Search party, number, voucher, file\u2026"));
    search_->setClearButtonEnabled(true);
    set_style_name(search_, "TEntry");
    auto* refresh = button("Refresh", "history_refresh");
    filters->addWidget(problems_);
    filters->addWidget(search_, 1);
    filters->addWidget(refresh);
    layout->addLayout(filters);

    model_ = new HistoryModel(options_.journal, this);
    table_ = new QTableView;
    table_->setObjectName("history_table");
    // Has to come before the column widths and the selectionModel() connection below: without a
    // model there are no columns to size, and setModel() puts a new selection model in place.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Reason, the last column, takes what is left, so it gets no width below.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(HistoryModel::Time, 150);
    table_->setColumnWidth(HistoryModel::Voucher, 100);
    table_->setColumnWidth(HistoryModel::VoucherNo, 110);
    table_->setColumnWidth(HistoryModel::Party, 180);
    table_->setColumnWidth(HistoryModel::Number, 120);
    table_->setColumnWidth(HistoryModel::Outcome, 140);
    layout->addWidget(table_, 1);

    note_ = new QLabel;
    note_->setObjectName("history_note");
    set_style_name(note_, "TLabel");
    layout->addWidget(note_);

    auto* actions = new QHBoxLayout;
    resend_btn_ = button("Resend Selected", "resend_btn");
    folder_btn_ = button("Open Folder", "open_folder_btn");
    copy_btn_ = button("Copy Details", "copy_details_btn");
    actions->addWidget(resend_btn_);
    actions->addWidget(folder_btn_);
    actions->addWidget(copy_btn_);
    actions->addStretch(1);
    layout->addLayout(actions);

    // The search reads once typing pauses, not at each key.
    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    // The length of the typing pause.
    search_timer_->setInterval(options_.search_delay_ms);
    connect(search_timer_, &QTimer::timeout, this, [this] { apply_filter(); });
    connect(problems_, &QCheckBox::toggled, this, [this] { apply_filter(); });
    // start() on a running timer begins its wait anew, so each key puts the read off. qOverload
    // picks the start() without an argument, and the new text is dropped; apply_filter() reads it
    // from the box.
    connect(search_, &QLineEdit::textChanged, search_timer_, qOverload<>(&QTimer::start));
    connect(refresh, &QPushButton::clicked, this, [this] { model_->refresh(); });
    connect(resend_btn_, &QPushButton::clicked, this, [this] { resend_selected(); });
    connect(folder_btn_, &QPushButton::clicked, this, [this] { open_selected_folder(); });
    connect(copy_btn_, &QPushButton::clicked, this, [this] { copy_selected_details(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_buttons(); });
    // Needed besides selectionChanged: a model reset clears the selection without that signal, and
    // the buttons would stay enabled with nothing selected.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { update_buttons(); });
    // Covers what brings no reset, such as a further page that failed and whose error belongs in
    // the note.
    connect(model_, &HistoryModel::loaded, this, [this] { update_buttons(); });
    // Esc and Ctrl+W close the window, wherever the focus is in it.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    // Must exist before the window can be shown: showEvent(), moveEvent() and place_for_opening()
    // use it without a check.
    fit_ = std::make_unique<WindowFit>(this, WindowFit::Hooks{options_.free_area, [](bool) {}, [] { return 0; }});

    if (auto service = history::history_service()) {
        // Taken as seen, so that the first tick does not repeat the read the model has just begun.
        seen_generation_ = service->generation();
    }
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(options_.refresh_ms);
    connect(refresh_timer_, &QTimer::timeout, this, [this] { look_for_changes(); });
    refresh_timer_->start();

    apply_colors(colors);
    // Buttons are enabled by default in Qt; with nothing selected yet, this call disables them and
    // sets the first note.
    update_buttons();
}

// Replaces the whole sheet, so it can be called again when the theme changes. Each arg() belongs
// to its own literal and not to the sheet in front, whose text is therefore not searched for place
// marks. The colours are filled in by position: %5, the border colour, is used three times.
void HistoryWindow::apply_colors(const ColorTable& c) {
    setStyleSheet(
        build_style_sheet(c) +
        QStringLiteral("#history_window { background-color: %1; color: %2; }"
                       "QTableView#history_table { background-color: %3; color: %4; "
                       "gridline-color: %5; selection-background-color: %6; "
                       "selection-color: %7; border: 1px solid %5; }"
                       "QHeaderView::section { background-color: %8; color: %2; "
                       "border: 0px; border-right: 1px solid %5; padding: 4px; }")
            .arg(c.bg, c.fg, c.entry_bg, c.entry_fg, c.border_color, c.menu_selected_bg, c.button_fg, c.header_bg) +
        // The theme's check button is the moon toggle, in an emoji font; this one is text.
        QStringLiteral("#central QCheckBox#problems { font-family: \"%1\"; font-size: 10pt; }")
            .arg(theme_fonts().main_family));
}

void HistoryWindow::apply_filter() {
    // A change of the check box during a typing pause already takes the search text along; the
    // timer, left running, would read the same filter a second time.
    search_timer_->stop();
    // Spaces around the search text do not count: " 4711 " looks for "4711".
    model_->set_filter({problems_->isChecked(), search_->text().trimmed().toStdString()});
}

void HistoryWindow::setVisible(bool visible) {
    // Only the first showing places the window; later ones leave it where the user put it. It
    // happens before the base call, so the window does not appear in one place and jump to
    // another.
    if (visible && !placed_) {
        placed_ = true;
        place_for_opening();
    }
    QWidget::setVisible(visible);
}

void HistoryWindow::place_for_opening() {
    // Over the main window when it is on screen, else in the middle of the free area.
    std::optional<QRect> over;
    if (const QWidget* owner = parentWidget(); owner && owner->isVisible() && !owner->isMinimized()) {
        // The owner may be a widget inside the main window, so its top-level window is asked, with
        // the frame included.
        over = owner->window()->frameGeometry();
    }
    setGeometry(fit_->opening_place(size(), over));
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fit_->shown();
}

void HistoryWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fit_->moved();
}

// Both parts are needed: during the typing pause the filter is already out of date, but no read
// has begun.
bool HistoryWindow::settled() const {
    return !search_timer_->isActive() && !model_->loading();
}

void HistoryWindow::look_for_changes() {
    auto service = history::history_service();
    // The generation changes with the journal, so an equal one spares a read at this tick.
    if (!service || service->generation() == seen_generation_) {
        return;
    }
    seen_generation_ = service->generation();
    // Only while nothing is selected: a refresh would drop the selection.
    if (!table_->selectionModel()->hasSelection()) {
        model_->refresh();
    }
}

// Copies of the selected rows. They stay valid when a refresh replaces the model's rows, which can
// happen while a message box is open, since its event loop keeps the timers running.
std::vector<HistoryRow> HistoryWindow::selected_rows() const {
    std::vector<HistoryRow> rows;
    QModelIndexList indexes = table_->selectionModel()->selectedRows();
    // selectedRows() promises no order, and rows may have been clicked in any; sorting gives the
    // resend and the copied text the table's order.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : indexes) {
        rows.push_back(model_->row_at(index.row()));
    }
    return rows;
}

void HistoryWindow::update_buttons() {
    const bool any = table_->selectionModel()->hasSelection();
    folder_btn_->setEnabled(any);
    copy_btn_->setEnabled(any);
    // One row that can be resent is enough. With three selected and one of them in flight, the
    // button is enabled and resend_selected() sends the other two.
    bool resendable = false;
    // Asked once before the loop, so that the rows are judged against the same attempt.
    const auto in_flight = in_flight_now();
    for (const auto& row : selected_rows()) {
        resendable = resendable || HistoryModel::can_resend(row, in_flight);
    }
    resend_btn_->setEnabled(resendable);
    // The error comes first: a failed read can leave the table empty, which must not read as
    // "Nothing recorded yet."
    if (!model_->error().isEmpty()) {
        note_->setText("The history cannot be read: " + model_->error());
    } else if (model_->loading() && model_->rowCount() == 0) {
        note_->setText(QString::fromUtf8("Reading\u2026"));
    } else if (model_->rowCount() == 0) {
        // Only an unfiltered read that finds nothing means the journal is empty.
        const bool filtered = model_->filter().problems;
        // Taken from the model's filter, which the rows answer to, and not from the search box,
        // where the user may still be typing.
        const bool searched = !model_->filter().search.empty();
        note_->setText(filtered && searched ? "No row matches the Problems filter and the search."
                       : filtered           ? "No row matches the Problems filter."
                       : searched           ? "No row matches the search."
                                            : "Nothing recorded yet.");
    } else {
        note_->setText(
            "Rows whose outcome is unknown were being sent when Brenvik stopped: check with the "
            "recipient before resending them.");
    }
}

void HistoryWindow::resend_selected() {
    std::vector<HistoryRow> rows;
    // Asked anew, as the button may have been enabled before one of the rows went out. If that was
    // the only one, nothing is left and the method returns without a question.
    const auto in_flight = in_flight_now();
    for (auto& row : selected_rows()) {
        if (HistoryModel::can_resend(row, in_flight)) {
            rows.push_back(std::move(row));
        }
    }
    if (rows.empty()) {
        return;
    }
    std::string question = rows.size() == 1
                               ? "Send the selected message again?"
                               : "Send the " + std::to_string(rows.size()) + " selected messages again?";
    // A row that was sent, or that a resend delivered, reaches its recipient
    // twice: the question names when it went, and No is its default.
    bool delivered = false;
    for (const auto& row : rows) {
        const std::string to = row.number ? *row.number : row.path;
        // Checked first, so a row sent by its own attempt names that time; a row delivered by a
        // resend names the resend's.
        if (row.state == SendState::sent) {
            question += "\n\nAlready sent at " + time_text(row.at).toStdString() + " to " + to;
        } else if (row.resolved_at) {
            question += "\n\nAlready sent at " + time_text(*row.resolved_at).toStdString() + " by a resend: " + to;
        } else {
            // Failed and unknown rows add no line and leave the default alone. Five rows with one
            // sent ask about 5 messages, with one "Already sent" paragraph and No as default.
            continue;
        }
        delivered = true;
    }
    const bool yes = delivered ? MessageBoxes::yes_no_default_no("Resend", question, dialog_parent(this))
                               : MessageBoxes::yes_no("Resend", question, dialog_parent(this));
    if (!yes) {
        return;
    }
    // Dropped before the resend starts: look_for_changes() does not refresh while rows are
    // selected, so the new outcomes would not appear.
    table_->clearSelection();
    options_.resend(std::move(rows));
}

void HistoryWindow::open_selected_folder() {
    const auto rows = selected_rows();
    if (rows.empty()) {
        return;
    }
    // With several rows selected, the folder of the topmost one is opened. The path is not looked
    // up on disk, so the file itself may be gone.
    const QString folder = QFileInfo(qs(rows.front().path)).absolutePath();
    if (!options_.open_folder(QDir::toNativeSeparators(folder))) {
        MessageBoxes::warning("Open Folder", "Could not open the folder " + folder.toStdString(), dialog_parent(this));
    }
}

// The values are given uncut, unlike in the table. The lines for HTTP status, message id and
// reason are there only when the row has one.
QString HistoryWindow::details_text(const HistoryRow& row) {
    QStringList lines;
    lines << "Time: " + time_text(row.at) << "File: " + qs(row.path) << "Voucher: " + qs(row.voucher)
          << "Party: " + qs(row.party) << "Transaction number: " + qs(row.trn_no) << "Amount: " + qs(row.amount)
          << "Recipient: " + number_text(row) << "Outcome: " + HistoryModel::outcome_text(row, std::nullopt);
    if (row.http_status) {
        lines << "HTTP status: " + QString::number(*row.http_status);
    }
    if (row.message_id) {
        lines << "Message id: " + qs(*row.message_id);
    }
    if (!row.reason.empty()) {
        lines << "Reason: " + qs(row.reason);
    }
    // The QString is needed: a plain literal plus the chosen literal would add two pointers and
    // not compile.
    lines << QString("Document: ") + (row.document_found ? "found" : "none");
    return lines.join('\n');
}

void HistoryWindow::copy_selected_details() {
    QStringList blocks;
    for (const auto& row : selected_rows()) {
        blocks << details_text(row);
    }
    // With nothing selected the clipboard keeps what it holds; several rows are parted by an empty
    // line.
    if (!blocks.isEmpty()) {
        QApplication::clipboard()->setText(blocks.join("\n\n"));
    }
}

QString failed_today_line(int count) {
    // No failures give an empty text, which history_status_line() leaves out.
    if (count <= 0) {
        return {};
    }
    return QString::number(count) + (count == 1 ? " message" : " messages") +
           QString::fromUtf8(" failed today \u2013 Tools \u2192 History");
}

QString not_recording_line(const std::optional<std::string>& reason) {
    // Only an absent reason means that recording works; one that is present but empty still gives
    // the line.
    if (!reason) {
        return {};
    }
    return "History is not being recorded: " + elided(QString::fromUtf8(*reason), HistoryModel::CELL_CHARS);
}

// Both lines can appear, the reason first: a reason and 2 failures give two lines, neither gives
// an empty text. An empty part is skipped, so no blank line is left in its place.
QString history_status_line(const std::optional<std::string>& not_recording, int failed_today) {
    QStringList lines;
    for (const QString& line : {not_recording_line(not_recording), failed_today_line(failed_today)}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    return lines.join('\n');
}

}  // namespace brenvik::window
