// The History window: every attempt the journal holds, newest first, read
// page by page as the table scrolls; the Problems filter and the search,
// resend (of failed rows, and of sent ones on purpose), the file's folder and
// a row's details. The window runs on the GUI thread; the
// journal is read on a JournalReader's thread.
#pragma once

#include "app/history/history_query.h"
#include "app/history/journal_reader.h"
#include "app/window/theme.h"
#include "app/window/window_fit.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace brenvik::window {

// The journal's attempts as a table, fetched lazily in pages. Each read runs
// on the model's JournalReader; a new filter cancels the reads before it, and
// the rows arrive on the GUI thread when they are there.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Voucher, VoucherNo, Party, Number, Outcome, Reason, ColumnCount };
    static constexpr int PAGE = 200;
    // The most characters a cell shows; the details keep the stored text.
    static constexpr int CELL_CHARS = 120;

    explicit HistoryModel(std::filesystem::path journal, QObject* parent = nullptr);
    ~HistoryModel() override;

    void set_filter(history::HistoryFilter filter);
    const history::HistoryFilter& filter() const { return filter_; }
    // Reads the first page again (after new rows or a resend).
    void refresh();
    // A read is on its way.
    bool loading() const { return resetting_ || fetching_; }
    const history::HistoryRow& row_at(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    // The text of the Outcome column for a row; `now` tells whether a
    // resend's time needs its date.
    static QString outcome_text(const history::HistoryRow& row, std::optional<std::int64_t> in_flight,
                                std::int64_t now = history::system_now_ms());
    // Failed and sent rows and those of unknown outcome (not the one in
    // flight now), and files the catch-up did not send.
    static bool can_resend(const history::HistoryRow& row, std::optional<std::int64_t> in_flight);
    // Empty when the journal could be read; otherwise what went wrong.
    const QString& error() const { return error_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

Q_SIGNALS:
    // A page arrived, or the read failed (error() says why).
    void loaded();

private:
    using Page = std::vector<history::HistoryRow>;
    std::uint64_t read_page(std::optional<std::int64_t> before, std::function<void(Page)> arrived);
    void page_failed(std::uint64_t serial, const QString& error);

    history::JournalReader reader_;
    history::HistoryFilter filter_;
    std::vector<history::HistoryRow> rows_;
    // Changes with each refresh: a page read for an earlier one is dropped.
    std::uint64_t serial_ = 0;
    bool resetting_ = false;
    bool fetching_ = false;
    bool at_end_ = false;
    QString error_;
};

struct HistoryWindowOptions {
    std::filesystem::path journal;
    // Sends rows again; the default hands them to the running HistoryService.
    std::function<void(std::vector<history::HistoryRow>)> resend;
    // Opens a folder in the system's file browser; false when that failed.
    std::function<bool(const QString& folder)> open_folder;
    // How often the window looks for new rows.
    int refresh_ms = 1000;
    // How long the search waits after the last key before it reads.
    int search_delay_ms = 300;
    // The part of the screen free of task bars; empty: the screen's available geometry.
    std::function<QRect()> free_area;
};

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    HistoryWindow(HistoryWindowOptions options, const ColorTable& colors, QWidget* parent = nullptr);

    void setVisible(bool visible) override;
    void apply_colors(const ColorTable& colors);
    void resend_selected();
    void open_selected_folder();
    void copy_selected_details();
    HistoryModel& model() { return *model_; }
    QTableView* table() const { return table_; }
    // No search is waiting for its delay and no read is on its way.
    bool settled() const;
    // A row's details as copied: one "Name: value" line each.
    static QString details_text(const history::HistoryRow& row);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    std::vector<history::HistoryRow> selected_rows() const;
    void apply_filter();
    void look_for_changes();
    void update_buttons();
    // Before the first show: whole inside the free area, over the main window.
    void place_for_opening();

    HistoryWindowOptions options_;
    HistoryModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QCheckBox* problems_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* resend_btn_ = nullptr;
    QPushButton* folder_btn_ = nullptr;
    QPushButton* copy_btn_ = nullptr;
    QLabel* note_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    QTimer* search_timer_ = nullptr;
    std::uint64_t seen_generation_ = 0;
    std::unique_ptr<WindowFit> fit_;
    bool placed_ = false;
};

// "2 messages failed today – Tools → History", or empty when none failed.
QString failed_today_line(int count);
// "History is not being recorded: <reason>", or empty when it is recorded.
QString not_recording_line(const std::optional<std::string>& reason);
// The status panel's history line: either or both of the two above.
QString history_status_line(const std::optional<std::string>& not_recording, int failed_today);

}  // namespace brenvik::window
