// The History window over a scripted journal, offscreen: the table and its
// pages, the filters, resend, folder and details; and the failed-today line
// of the status panel and the tray.
#include "app/window/history_window.h"
#include "app/history/history_service.h"
#include "app/history/journal.h"
#include "tests/history/foreign_lock.h"
#include "tests/window/window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace brenvik {
namespace {

using history::AttemptEntry;
using history::FileEntry;
using history::SendState;
using window::HistoryModel;
using window::HistoryWindow;

// Checks the History window's table, filters, resend, folder and details against rows that the
// tests write straight into a journal file. The fixture's add() writes through its own journal
// object, and open() starts a window that reads the same file on another thread. After each change
// of a filter or the search text, a test settles the window before it reads the model. Resends and
// opened folders are caught by callbacks, so nothing is sent. Further tests reach the same journal
// through the main window, its status panel and the tray.
class HistoryWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        journal = history::Journal::open(db()).journal;
    }
    std::filesystem::path db() const { return data_.config_dir() / "history.sqlite3"; }

    // Records one file with one attempt and returns the attempt's id. The party supplies the rest:
    // "Ravi" gives Ravi.xml, the hash "Ravi" and the voucher number INV-Ravi. A null number stands
    // for a file that named no recipient.
    std::int64_t add(const std::string& party, const std::optional<std::string>& number, SendState state,
                     const std::string& reason = "") {
        FileEntry f;
        // The present time, so that failed rows count among today's failures.
        f.detected_at = history::system_now_ms();
        f.path = (files.path() / (party + ".xml")).string();
        f.size = 1;
        f.content_hash = party;
        f.voucher = "invoice";
        f.party = party;
        f.trn_no = "INV-" + party;
        AttemptEntry a;
        a.file_id = journal->add_file(f);
        a.number = number;
        a.kind = "text";
        a.state = state;
        a.reason = reason;
        // A row still sending has had no answer and gets no HTTP status. Sent rows get 201 and all
        // other states 500, skipped ones too.
        if (state != SendState::sending) {
            a.http_status = state == SendState::sent ? 201 : 500;
        }
        return journal->add_attempt(a);
    }

    // Shows a window over the journal. The vector is caught by pointer, so it has to outlive the
    // window; with null, resent rows are dropped. Pass false for wait when the journal cannot be
    // read yet, as settling would then time out.
    std::unique_ptr<HistoryWindow> open(std::vector<std::vector<history::HistoryRow>>* resent = nullptr,
                                        bool wait = true) {
        window::HistoryWindowOptions options;
        options.journal = db();
        options.resend = [resent](std::vector<history::HistoryRow> rows) {
            if (resent) {
                resent->push_back(std::move(rows));
            }
        };
        options.open_folder = [this](const QString& folder) {
            // Notes the folder and reports success, so no file manager starts and no warning is
            // raised.
            opened_folders_.push_back(folder);
            return true;
        };
        // Typing starts a read without a pause, which keeps the tests quick.
        options.search_delay_ms = 0;
        auto w = std::make_unique<HistoryWindow>(options, window::light_colors());
        w->show();
        if (wait) {
            settle(*w);
        }
        return w;
    }

    // The journal is read on another thread: wait until the rows are in.
    static void settle(HistoryWindow& w) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.settled(); }, 10000));
    }

    // Gives the displayed text of one column from top to bottom, for the rows loaded so far only.
    static std::vector<QString> column(HistoryWindow& w, int col) {
        std::vector<QString> out;
        for (int r = 0; r < w.model().rowCount(); ++r) {
            out.push_back(w.model().index(r, col).data().toString());
        }
        return out;
    }

    // Supplies the directory part of the recorded paths; the files themselves are not written.
    testing::TempDir files;
    std::unique_ptr<history::Journal> journal;
};

using Texts = std::vector<QString>;

TEST_F(HistoryWindowTest, the_table_shows_each_attempt_newest_first_with_its_outcome_and_reason) {
    add("Asha", "9876543210", SendState::sent);
    add("Ravi", "9876543211", SendState::failed, "Error sending text: HTTP 500\nsecond line");
    add("Mehta", "9876543212", SendState::sending);
    add("Noor", std::nullopt, SendState::skipped, "Missing MOBILE.");
    auto w = open();
    ASSERT_EQ(w->model().rowCount(), 4);
    // The rows were added from Asha to Noor, so newest first turns the order round.
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts{"Noor", "Mehta", "Ravi", "Asha"}));
    // A row left in the sending state, with nothing at work on it, reads as unknown rather than as
    // still under way.
    EXPECT_EQ(column(*w, HistoryModel::Outcome), (Texts{"skipped", "outcome unknown", "failed", "sent"}));
    // The skipped file has no recipient, so its cell says that the row stands for the whole file.
    EXPECT_EQ(column(*w, HistoryModel::Number), (Texts{"(whole file)", "9876543212", "9876543211", "9876543210"}));
    // The line break in Ravi's reason becomes a space, which keeps each row to a single line.
    EXPECT_EQ(column(*w, HistoryModel::Reason),
              (Texts{"Missing MOBILE.", "", "Error sending text: HTTP 500 second line", ""}));
    EXPECT_EQ(column(*w, HistoryModel::Voucher), (Texts(4, "invoice")));
    EXPECT_EQ(column(*w, HistoryModel::VoucherNo), (Texts{"INV-Noor", "INV-Mehta", "INV-Ravi", "INV-Asha"}));
    EXPECT_EQ(w->model().headerData(HistoryModel::Outcome, Qt::Horizontal).toString(), "Outcome");
    EXPECT_EQ(w->model().headerData(HistoryModel::VoucherNo, Qt::Horizontal).toString(), "Voucher No.");
    // The voucher number's tooltip names the file; the other cells' the whole path.
    EXPECT_EQ(w->model().index(2, HistoryModel::VoucherNo).data(Qt::ToolTipRole).toString(), "Ravi.xml");
    EXPECT_EQ(w->model().index(2, HistoryModel::Party).data(Qt::ToolTipRole).toString(),
              QString::fromStdString((files.path() / "Ravi.xml").string()));
}

// Two failed rows of one party differ by their voucher numbers.
TEST_F(HistoryWindowTest, rows_of_one_party_are_told_apart_by_their_voucher_number) {
    for (const char* number : {"2044", "2045"}) {
        add(number, "9876543211", SendState::failed, "refused");  // voucher number INV-<party>
    }
    // add() derives the voucher number from the party, so the party is made the same only
    // afterwards. INV-2044 and INV-2045 stay as they were.
    journal->execute("UPDATE files SET party = 'Ravi Exports'");
    auto w = open();
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts(2, "Ravi Exports")));
    EXPECT_EQ(column(*w, HistoryModel::VoucherNo), (Texts{"INV-2045", "INV-2044"}));
}

// Every state under the Problems filter: all but the sent rows need a look.
TEST_F(HistoryWindowTest, the_problems_filter_keeps_failed_skipped_and_unknown_rows) {
    struct Case {
        const char* party;
        SendState state;
        bool a_problem;
    };
    // Each state is also the party's name, so the party column shows which states passed the
    // filter.
    const Case cases[] = {
        {"sent", SendState::sent, false},      {"failed", SendState::failed, true},
        {"skipped", SendState::skipped, true}, {"unknown", SendState::unknown, true},
        {"sending", SendState::sending, true},  // left by a run that stopped: outcome unknown
    };
    Texts problems;
    for (const Case& c : cases) {
        add(c.party, "9876543210", c.state);
        if (c.a_problem) {
            // Put in front because the table is newest first: the list ends up as sending,
            // unknown, skipped, failed.
            problems.insert(problems.begin(), c.party);
        }
    }
    auto w = open();
    auto* filter = w->findChild<QCheckBox*>("problems");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->text(), "Problems");
    EXPECT_EQ(w->findChild<QCheckBox*>("failed_only"), nullptr);
    filter->setChecked(true);
    settle(*w);
    EXPECT_EQ(column(*w, HistoryModel::Party), problems);
    filter->setChecked(false);
    settle(*w);
    // Taking the filter off brings the sent row back, which makes all five.
    EXPECT_EQ(w->model().rowCount(), 5);
}

TEST_F(HistoryWindowTest, the_problems_filter_and_the_search_box_narrow_the_table) {
    add("Asha Textiles", "9876543210", SendState::sent);
    add("Ravi Exports", "9876543211", SendState::failed, "timed out");
    add("Asha Traders", "9876543212", SendState::sending);
    auto w = open();
    auto* problems = w->findChild<QCheckBox*>("problems");
    auto* search = w->findChild<QLineEdit*>("history_search");
    ASSERT_TRUE(problems && search);

    problems->setChecked(true);
    settle(*w);
    // Asha Textiles was sent and drops out; the sending row counts as a problem and stays.
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts{"Asha Traders", "Ravi Exports"}));
    // Blanks at the ends and the case of letters do not matter: this finds "Asha Traders". Asha
    // Textiles matches as well but is still held back by the filter.
    search->setText("  asha ");
    settle(*w);
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts{"Asha Traders"}));
    // The search stays in force when the filter goes, so both Asha rows show and Ravi does not.
    problems->setChecked(false);
    settle(*w);
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts{"Asha Traders", "Asha Textiles"}));
    // The search looks at the recipient's number too, not only at the party.
    search->setText("9876543211");
    settle(*w);
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts{"Ravi Exports"}));
}

// "Nothing recorded yet." only for a journal without rows; a filter or a
// search that finds none says so.
TEST_F(HistoryWindowTest, an_empty_table_says_whether_the_journal_is_empty_or_nothing_matches) {
    // Looks the label up afresh for each window, as this test opens two.
    auto note = [](HistoryWindow& w) { return w.findChild<QLabel*>("history_note")->text(); };
    {
        // The block closes this window before the first row is added, so the empty journal is seen
        // by itself.
        auto w = open();
        EXPECT_EQ(note(*w), "Nothing recorded yet.");
        w->findChild<QCheckBox*>("problems")->setChecked(true);
        settle(*w);
        EXPECT_EQ(note(*w), "No row matches the Problems filter.") << "nothing recorded, but a filter is on";
    }
    add("Asha", "9876543210", SendState::sent);
    auto w = open();
    ASSERT_EQ(w->model().rowCount(), 1);
    EXPECT_NE(note(*w), "Nothing recorded yet.");
    auto* problems = w->findChild<QCheckBox*>("problems");
    auto* search = w->findChild<QLineEdit*>("history_search");
    struct Case {
        bool problems;
        const char* search;
        int rows;
        const char* note;
    };
    // The journal holds one sent row for Asha. Problems hides it even when the search finds it, so
    // "asha" gives no row with the filter and one without. A null note means only that the text
    // for an empty journal must not appear.
    const Case cases[] = {
        {true, "", 0, "No row matches the Problems filter."},
        {false, "nobody", 0, "No row matches the search."},
        {true, "nobody", 0, "No row matches the Problems filter and the search."},
        {true, "asha", 0, "No row matches the Problems filter and the search."},
        {false, "asha", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.search) + (c.problems ? " with Problems" : ""));
        // Filter and search are both set for each case, so no case depends on what the one before
        // left behind.
        problems->setChecked(c.problems);
        search->setText(c.search);
        settle(*w);
        EXPECT_EQ(w->model().rowCount(), c.rows);
        if (c.note) {
            EXPECT_EQ(note(*w), c.note);
        } else {
            EXPECT_NE(note(*w), "Nothing recorded yet.");
        }
    }
}

TEST_F(HistoryWindowTest, rows_are_read_a_page_at_a_time_as_the_table_asks) {
    // One transaction around all the inserts; otherwise SQLite would commit each of them by
    // itself, which is far slower.
    journal->execute("BEGIN");
    for (int i = 0; i < 450; ++i) {
        add("p" + std::to_string(i), "9876543210", SendState::sent);
    }
    journal->execute("COMMIT");
    auto w = open();
    HistoryModel& model = w->model();
    // The view may already have asked for more while laying out; pages are whole.
    EXPECT_EQ(model.rowCount() % HistoryModel::PAGE, 0);
    // Fewer than all rows after opening shows that the window did not read the whole journal at
    // once.
    EXPECT_LT(model.rowCount(), 450);
    // fetchMore() only starts a read on the other thread, so each page has to arrive before the
    // next is asked for.
    while (model.canFetchMore({})) {
        model.fetchMore({});
        settle(*w);
    }
    ASSERT_EQ(model.rowCount(), 450);
    // The last row added, p449, comes first and p0 last, so the pages join without a gap or a
    // change of order.
    EXPECT_EQ(model.index(0, HistoryModel::Party).data().toString(), "p449");
    EXPECT_EQ(model.index(449, HistoryModel::Party).data().toString(), "p0");
}

TEST_F(HistoryWindowTest, resend_asks_first_over_the_history_window_and_hands_over_the_rows_it_can_send) {
    add("Asha", "9876543210", SendState::sent);
    add("Ravi", "9876543211", SendState::failed, "refused");
    add("Mehta", "9876543212", SendState::sending);
    add("Noor", std::nullopt, SendState::skipped, "Missing MOBILE.");
    std::vector<std::vector<history::HistoryRow>> resent;
    auto w = open(&resent);
    auto* resend = w->findChild<QPushButton*>("resend_btn");
    ASSERT_TRUE(resend);
    EXPECT_FALSE(resend->isEnabled()) << "nothing selected";
    // Row 0 is Noor, the newest. It has no number to send to, so selecting it must not enable the
    // button.
    w->table()->selectRow(0);  // a file without MOBILE
    EXPECT_FALSE(resend->isEnabled());
    w->table()->selectRow(1);
    EXPECT_TRUE(resend->isEnabled());

    // An answer is set before each call, because resend_selected() asks straight away. After No,
    // nothing may be handed over.
    window::MessageBoxes::set_next_answer(Answer::No);
    w->resend_selected();
    EXPECT_TRUE(resent.empty());
    // Adds Ravi's row to Mehta's, which is still selected; selectRow() would have replaced the
    // selection.
    w->table()->selectionModel()->select(w->model().index(2, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window::MessageBoxes::set_next_answer(Answer::Yes);
    w->resend_selected();
    // One call with both rows, not one call for each.
    ASSERT_EQ(resent.size(), 1u);
    std::vector<std::string> parties;
    for (const auto& row : resent[0]) {
        parties.push_back(row.party.value_or(""));
    }
    // The rows are handed over in the table's order, newest first.
    EXPECT_EQ(parties, (std::vector<std::string>{"Mehta", "Ravi"}));
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].kind, window::BoxKind::YesNo);
    EXPECT_EQ(raised[0].title, "Resend");
    // The first question was about one row and gives no count; the second covers two and does.
    EXPECT_EQ(raised[0].text, "Send the selected message again?");
    EXPECT_EQ(raised[1].text, "Send the 2 selected messages again?");
    for (const auto& box : raised) {
        EXPECT_EQ(box.parent, w.get()) << "the History window's own box";
    }
}

// A customer who lost the invoice: a sent row can be sent again, after a
// question that names when it went and has No as its default.
TEST_F(HistoryWindowTest, a_sent_row_can_be_resent_after_a_question_naming_when_it_was_sent) {
    const auto sent = add("Asha", "9876543210", SendState::sent);
    std::vector<std::vector<history::HistoryRow>> resent;
    auto w = open(&resent);
    // Makes sure that row 0 is the attempt just added, as the checks below depend on it.
    ASSERT_EQ(w->model().row_at(0).attempt_id, sent);
    w->table()->selectRow(0);
    EXPECT_TRUE(w->findChild<QPushButton*>("resend_btn")->isEnabled());
    window::MessageBoxes::set_next_answer(Answer::Yes);
    w->resend_selected();
    ASSERT_EQ(resent.size(), 1u);
    ASSERT_EQ(resent[0].size(), 1u);
    EXPECT_EQ(resent[0][0].attempt_id, sent);
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    // Sending again would deliver the message twice, so here the box starts on No; failed and
    // unknown rows get the plain question.
    EXPECT_EQ(raised[0].kind, window::BoxKind::YesNoDefaultNo);
    // The expected time is worked out from the row itself, in local time, so it does not depend on
    // the clock or the zone.
    const std::string when = QDateTime::fromMSecsSinceEpoch(w->model().row_at(0).at)
                                 .toLocalTime()
                                 .toString("yyyy-MM-dd HH:mm:ss")
                                 .toStdString();
    EXPECT_EQ(raised[0].text, "Send the selected message again?\n\nAlready sent at " + when + " to 9876543210");
}

// A failed row whose resend went out is resolved: a second Resend would
// deliver the message twice, so the question names when it went. Rows of
// unknown outcome and files the catch-up did not send can be resent.
TEST_F(HistoryWindowTest, a_row_a_resend_delivered_shows_resolved_and_resend_names_when_it_went) {
    const auto failed = add("Ravi", "9876543211", SendState::failed, "Error sending text: down");
    {
        AttemptEntry again;
        // Ravi's is the first file in a new journal and so has the id 1. The resend belongs to
        // that same file, hence no second add_file().
        again.file_id = 1;
        again.number = "9876543211";
        again.kind = "text";
        again.state = SendState::sent;
        again.http_status = 201;
        // This link to the failed attempt is what makes the older row count as resolved.
        again.resend_of = failed;
        journal->add_attempt(again);
    }
    add("Mehta", "9876543212", SendState::unknown, "Error sending text: no answer");
    add("Lata", std::nullopt, SendState::skipped,
        "Arrived while Brenvik was not watching; not sent (declined at start).");
    // add() has no parameter for the origin, so it is set in the database. Lata and Noor are both
    // skipped without a number, but only Lata's file comes from the catch-up and can be resent.
    journal->execute("UPDATE files SET origin = 'catch_up' WHERE party = 'Lata'");
    add("Noor", std::nullopt, SendState::skipped, "Missing MOBILE.");
    auto w = open();
    // Newest first: Noor, Lata, Mehta, the resend, Ravi.
    ASSERT_TRUE(w->model().row_at(4).resolved_at);
    // The cell gives hours and minutes only, while the question further down gives the date and
    // seconds too.
    const QString at =
        QDateTime::fromMSecsSinceEpoch(*w->model().row_at(4).resolved_at).toLocalTime().toString("HH:mm");
    EXPECT_EQ(column(*w, HistoryModel::Outcome), (std::vector<QString>{"skipped", "skipped", "outcome unknown", "sent",
                                                                       QString::fromUtf8("resent \u2713 ") + at}));
    auto can_resend = [&](int row) { return HistoryModel::can_resend(w->model().row_at(row), std::nullopt); };
    EXPECT_FALSE(can_resend(0)) << "a file without MOBILE";
    EXPECT_TRUE(can_resend(1)) << "declined at start";
    EXPECT_TRUE(can_resend(2)) << "outcome unknown";
    EXPECT_TRUE(can_resend(3)) << "a sent row, sent once more on purpose";
    ASSERT_TRUE(w->model().row_at(4).resolved_at);

    // Row 4 is the failed attempt, not the resend that went out, yet the question still has to
    // warn that the message was delivered.
    w->table()->selectRow(4);
    // No is enough, since only the wording of the question is checked.
    window::MessageBoxes::set_next_answer(Answer::No);
    w->resend_selected();
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    const std::string when = QDateTime::fromMSecsSinceEpoch(*w->model().row_at(4).resolved_at)
                                 .toLocalTime()
                                 .toString("yyyy-MM-dd HH:mm:ss")
                                 .toStdString();
    // The wording differs from that for a sent row: it names the resend, and the number stands
    // after a colon.
    EXPECT_EQ(raised[0].text,
              "Send the selected message again?\n\nAlready sent at " + when + " by a resend: 9876543211");
}

TEST_F(HistoryWindowTest, the_files_folder_opens_and_a_rows_details_are_copied) {
    add("Ravi", "9876543211", SendState::failed, "Error sending text: refused");
    auto w = open();
    w->table()->selectRow(0);
    w->open_selected_folder();
    ASSERT_EQ(opened_folders_.size(), 1u);
    // The folder that holds the file is opened, not the file itself.
    EXPECT_EQ(opened_folders_[0], QString::fromStdString(files.path().string()));

    w->copy_selected_details();
    const QString copied = QApplication::clipboard()->text();
    // The status 500 and INV-Ravi are what add() fills in for a failed row of this party.
    for (const char* part : {"File: ", "Party: Ravi", "Recipient: 9876543211", "Outcome: failed", "HTTP status: 500",
                             "Reason: Error sending text: refused", "Transaction number: INV-Ravi"}) {
        EXPECT_TRUE(copied.contains(part)) << part << "\n" << copied.toStdString();
    }
    // The details carry the whole path, where the table shows the file's name or a tooltip.
    EXPECT_TRUE(copied.contains(QString::fromStdString((files.path() / "Ravi.xml").string())));
}

TEST_F(HistoryWindowTest, the_status_panel_and_the_tray_name_todays_failed_messages) {
    auto opts = options();
    opts.history_journal = db();
    auto& w = make_window(opts);
    // Brings the status panel up to date by hand, as the test runs no event loop of its own here.
    w.process_status_queue();
    auto* line = child<QLabel>("history_lbl");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->isHidden()) << "no failure, no line";

    // Two failures and one sent row, so the count has to be 2 and not 3.
    add("Asha", "9876543210", SendState::failed, "refused");
    add("Ravi", "9876543211", SendState::failed, "refused");
    add("Noor", "9876543212", SendState::sent);
    // A new window reads the journal afresh (no service tells this one of the writes).
    window_.reset();
    auto& again = make_window(opts);
    again.process_status_queue();
    // The first label went with its window, so the pointer has to be fetched again.
    line = child<QLabel>("history_lbl");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->isHidden(); }, 10000)) << "the count is read on another thread";
    EXPECT_EQ(line->text(), QString::fromUtf8("2 messages failed today \u2013 Tools \u2192 History"));

    // The tray's tooltip says the same.
    testing::RunningWatcher watcher;
    // Set before on_closing(), whose question takes this answer. With a session shown as watching,
    // closing has to leave a tray entry behind, which the checks below read.
    window::MessageBoxes::set_next_answer(Answer::No);
    again.update_ui(SessionState::watching(1));
    again.on_closing();
    ASSERT_FALSE(tray_.created.empty());
    // The failed-today line comes last, on a line of its own beneath the state of the watcher.
    EXPECT_EQ(tray_.created.back().title,
              QString::fromUtf8("Brenvik Watcher\nYou are connected to WhatsApp and the file watcher is active. "
                                "Watching 1 folder.\n2 messages failed today \u2013 Tools \u2192 History"));
    // The tray's menu must offer History as well, since the tooltip only tells of the failures.
    bool has_history_item = false;
    for (const auto& item : tray_.created.back().items) {
        has_history_item = has_history_item || item.text == QString::fromUtf8("History\u2026");
    }
    EXPECT_TRUE(has_history_item);
}

TEST_F(HistoryWindowTest, tools_history_opens_one_window_in_the_current_theme) {
    add("Asha", "9876543210", SendState::sent);
    auto opts = options();
    opts.history_journal = db();
    auto& w = make_window(opts);
    QAction* action = nullptr;
    // Goes through the menu by visible text. The loop leaves the pointer null if no entry matches,
    // and the check after it stops the test.
    for (QAction* a : w.findChild<QMenu*>("tools_menu")->actions()) {
        if (a->text() == QString::fromUtf8("History\u2026")) {
            action = a;
        }
    }
    ASSERT_NE(action, nullptr);
    action->trigger();
    HistoryWindow* shown = w.history_window();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    settle(*shown);
    EXPECT_EQ(shown->model().rowCount(), 1);
    // A second choice must not make a second window while the first is open.
    action->trigger();
    EXPECT_EQ(w.history_window(), shown) << "the same window comes to the front";
    // The main window starts in the light theme here, so one toggle gives the dark one, and a
    // History window that is already open has to follow.
    w.toggle_theme();
    EXPECT_TRUE(shown->styleSheet().contains(window::dark_colors().entry_bg));
}

TEST_F(HistoryWindowTest, reading_and_searching_go_on_beside_the_gui_thread_and_typing_reads_once) {
    add("Asha Textiles", "9876543210", SendState::sent);
    add("Ravi Exports", "9876543211", SendState::failed, "timed out");
    add("Asha Traders", "9876543212", SendState::sending);
    // The fixture's own connection is closed first, as it could stand in the way of the exclusive
    // lock.
    journal.reset();
    // Another program holds the journal so that no one can read it.
    auto lock = std::make_unique<testing::ForeignLock>(db(), testing::ForeignLock::Kind::exclusive);
    // Opened without settling: no row can arrive until the lock is gone.
    auto w = open(nullptr, false);
    EXPECT_TRUE(w->model().loading());
    bool ticked = false;
    // A timer of zero fires only if the event loop turns, so the flag shows that the pending read
    // does not hold up the GUI thread.
    QTimer::singleShot(0, w.get(), [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 10000));
    EXPECT_TRUE(w->model().loading()) << "the GUI thread went on while the read waited for the lock";

    // Counting starts while the first read is still waiting, so that read would be counted if its
    // page were accepted.
    int loads = 0;
    QObject::connect(&w->model(), &HistoryModel::loaded, [&] { ++loads; });
    auto* search = w->findChild<QLineEdit*>("history_search");
    ASSERT_TRUE(search);
    // The four texts are set without the event loop turning in between, so they have to merge into
    // one read for "asha".
    for (const char* typed : {"a", "as", "ash", "asha"}) {
        search->setText(typed);
    }
    // From here the reads can go through. The first one, made without a search, has gone stale and
    // must not fill the table.
    lock.reset();
    settle(*w);
    EXPECT_EQ(column(*w, HistoryModel::Party), (Texts{"Asha Traders", "Asha Textiles"}));
    EXPECT_EQ(loads, 1) << "the page read before the search is dropped and the typing reads once";
    // Waiting for the lock is no failure, so no error may be left behind once the rows are in.
    EXPECT_TRUE(w->model().error().isEmpty()) << w->model().error().toStdString();
}

TEST_F(HistoryWindowTest, a_huge_value_from_an_older_journal_is_shown_elided) {
    add("Asha", "9876543210", SendState::failed, "refused");
    // As an earlier version stored it: a whole 1 MB party.
    journal->execute("UPDATE files SET party = replace(hex(zeroblob(500000)), '00', 'ab')");
    auto w = open();
    ASSERT_EQ(w->model().rowCount(), 1);
    const QString shown = w->model().index(0, HistoryModel::Party).data().toString();
    // The cell is cut to CELL_CHARS characters, and the ellipsis adds one more.
    EXPECT_EQ(shown.size(), HistoryModel::CELL_CHARS + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // The details are cut as well: their whole length stays below a limit made from the journal's
    // own limits for party and reason.
    EXPECT_LE(HistoryWindow::details_text(w->model().row_at(0)).size(),
              2 * static_cast<int>(history::PARTY_CHARS) + static_cast<int>(history::REASON_CHARS));
}

TEST_F(HistoryWindowTest, the_status_panel_says_while_history_is_not_being_recorded_and_why) {
    // A write lock held elsewhere keeps the service from using the journal right from its start.
    auto lock = std::make_unique<testing::ForeignLock>(db(), testing::ForeignLock::Kind::write);
    history::HistoryOptions service_options;
    // A short heartbeat and no pause between tries make the service try the journal again many
    // times within the test, which the count of log lines at the end depends on.
    service_options.heartbeat = std::chrono::milliseconds(5);
    service_options.reopen_every = std::chrono::milliseconds(0);
    auto service = history::HistoryService::start(db(), service_options);
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    // Registered before the window is made, so that the panel can learn from the service why
    // nothing is recorded.
    history::set_history_service(service);
    auto opts = options();
    opts.history_journal = db();
    auto& w = make_window(opts);
    w.process_status_queue();
    auto* line = child<QLabel>("history_lbl");
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), "History is not being recorded: database is locked");

    // Tried again all the while; once the lock is gone it records, and the line goes.
    lock.reset();
    // The condition works the status queue itself, so each round gives the panel a chance to
    // notice that recording has begun.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            w.process_status_queue();
            return line->isHidden();
        },
        10000));
    EXPECT_TRUE(service->recording());
    // Taken out of the global place before it is stopped, so the window, which still exists, does
    // not turn to a stopped service.
    history::set_history_service(nullptr);
    service->stop();
    const auto lines = live_log();
    // The service tries again and again, but one stretch of failure may put only one line in the
    // log.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("cannot be used: database is locked") != std::string::npos;
                            }),
              1)
        << "said once, though tried again and again";
}

TEST(FailedTodayLine, says_how_many_in_the_singular_or_plural_and_nothing_for_none) {
    // With no failures the text is empty, which lets the panel hide its line.
    EXPECT_EQ(window::failed_today_line(0), QString());
    EXPECT_EQ(window::failed_today_line(1), QString::fromUtf8("1 message failed today \u2013 Tools \u2192 History"));
    EXPECT_EQ(window::failed_today_line(12), QString::fromUtf8("12 messages failed today \u2013 Tools \u2192 History"));
    // Both messages can apply at once. The reason why nothing is recorded comes first, and the
    // count follows on the next line.
    EXPECT_EQ(window::history_status_line("disk full", 2),
              QString::fromUtf8("History is not being recorded: disk full\n2 messages failed today \u2013 Tools "
                                "\u2192 History"));
    // Recording works and nothing failed, so there is nothing to show.
    EXPECT_EQ(window::history_status_line(std::nullopt, 0), QString());
}

}  // namespace
}  // namespace brenvik
