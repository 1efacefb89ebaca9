// The History window: every attempt the journal holds, newest first, read
// page by page as the table scrolls; filters, resend of failed rows, the
// file's folder and a row's details. Runs on the GUI thread.
#pragma once

#include "app/history/history_query.h"
#include "app/window/theme.h"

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

// The journal's attempts as a table, fetched lazily in pages.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Voucher, Party, Number, Outcome, Reason, ColumnCount };
    static constexpr int PAGE = 200;

    explicit HistoryModel(std::filesystem::path journal, QObject* parent = nullptr);
    ~HistoryModel() override;

    void set_filter(history::HistoryFilter filter);
    const history::HistoryFilter& filter() const { return filter_; }
    // Reads the first page again (after new rows or a resend).
    void refresh();
    const history::HistoryRow& row_at(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    // The text of the Outcome column for a row.
    static QString outcome_text(const history::HistoryRow& row, std::optional<std::int64_t> in_flight);
    // Failed rows and those of unknown outcome (not the one in flight now).
    static bool can_resend(const history::HistoryRow& row, std::optional<std::int64_t> in_flight);
    // Empty when the journal could be read; otherwise what went wrong.
    const QString& error() const { return error_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    std::vector<history::HistoryRow> read_page(std::optional<std::int64_t> before);

    std::filesystem::path journal_;
    std::unique_ptr<history::HistoryQuery> query_;
    history::HistoryFilter filter_;
    std::vector<history::HistoryRow> rows_;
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
};

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    HistoryWindow(HistoryWindowOptions options, const ColorTable& colors, QWidget* parent = nullptr);

    void apply_colors(const ColorTable& colors);
    void resend_selected();
    void open_selected_folder();
    void copy_selected_details();
    HistoryModel& model() { return *model_; }
    QTableView* table() const { return table_; }
    // A row's details as copied: one "Name: value" line each.
    static QString details_text(const history::HistoryRow& row);

private:
    std::vector<history::HistoryRow> selected_rows() const;
    void apply_filter();
    void look_for_changes();
    void update_buttons();

    HistoryWindowOptions options_;
    HistoryModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QCheckBox* failed_only_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* resend_btn_ = nullptr;
    QPushButton* folder_btn_ = nullptr;
    QPushButton* copy_btn_ = nullptr;
    QLabel* note_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    std::uint64_t seen_generation_ = 0;
};

// "2 messages failed today – Tools → History", or empty when none failed.
QString failed_today_line(int count);

}  // namespace brenvik::window
