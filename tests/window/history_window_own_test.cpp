// The History window as a window of its own: Esc and Ctrl+W close it, its
// boxes are raised over it (not over the main window), it opens whole inside
// the screen's free area; and with the real journal service behind it, a
// sent row is sent once more through the road, and a notification file that
// is not well-formed shows a reason a person can act on.
#include "app/base/program_state.h"
#include "app/dispatch/road_observer.h"
#include "app/dispatch/xml_file_handler.h"
#include "app/history/history_service.h"
#include "app/history/journal.h"
#include "app/window/history_window.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/window/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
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

// Drives real History windows over a journal file in the test's config directory and checks their
// keys, box parents and placement. The fixture writes rows through its own journal object, while
// the windows read the same file by its path on another thread, so a test has to settle a window
// before it looks at rows. A derived fixture closes that journal and puts the running history
// service, a fake gateway and the GUI dialogs in its place. There a notification file goes through
// the handler, its outcome reaches the journal, and a resend from the window comes back through
// the service.
class HistoryOwnWindow : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        journal = history::Journal::open(db()).journal;
    }
    std::filesystem::path db() const { return data_.config_dir() / "history.sqlite3"; }

    // Records a file and one failed attempt on it. The file row goes in first because the attempt
    // needs the id that add_file() returns. Nothing is written at the path, and the party doubles
    // as the content hash, so different parties give different hashes.
    void add_failed(const std::string& party) {
        FileEntry f;
        f.detected_at = history::system_now_ms();
        f.path = (files.path() / (party + ".xml")).string();
        f.content_hash = party;
        f.party = party;
        AttemptEntry a;
        a.file_id = journal->add_file(f);
        a.number = "9876543210";
        a.kind = "text";
        a.state = SendState::failed;
        a.reason = "refused";
        journal->add_attempt(a);
    }

    window::HistoryWindowOptions history_options() {
        window::HistoryWindowOptions options;
        options.journal = db();
        // No delay between typing and reading, so settle() need not sit out a typing pause.
        options.search_delay_ms = 0;
        // Answers that the folder could not be opened, which starts no file manager and leads to
        // the warning box.
        options.open_folder = [](const QString&) { return false; };
        return options;
    }

    // The rows are read on another thread, so the event loop has to turn until they are in. A
    // timeout ends only this helper, not the test that called it.
    static void settle(HistoryWindow& w) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.settled(); }, 10000));
    }

    // The History window the Tools menu opens over the main window.
    HistoryWindow* open_from_menu(window::MainWindow& w) {
        // Finds the entry by its visible text, so the way through the menu is tested as well.
        // Without a match nothing is triggered, and the check for null below fails.
        for (QAction* a : w.findChild<QMenu*>("tools_menu")->actions()) {
            if (a->text() == QString::fromUtf8("History\u2026")) {
                a->trigger();
            }
        }
        HistoryWindow* shown = w.history_window();
        // A function that returns a value cannot use ASSERT, so a failure is noted here and
        // callers have to check the result for null themselves.
        EXPECT_NE(shown, nullptr);
        if (shown) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(shown));
            settle(*shown);
        }
        return shown;
    }

    // A window manager may still move or frame a window after it is exposed. Ten rounds of 20 ms
    // give it at least 200 ms before any geometry is read.
    static void let_window_manager_settle() {
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    // Holds the notification files that the rows name; removed with the fixture.
    testing::TempDir files;
    // The test's own way into the database file that the windows open through db().
    std::unique_ptr<history::Journal> journal;
};

// ---- Keys ----

class HistoryKeys : public HistoryOwnWindow {};

TEST_F(HistoryKeys, esc_and_ctrl_w_close_the_window_wherever_the_focus_is) {
    add_failed("Ravi");
    struct Case {
        const char* name;
        QKeyCombination keys;
        const char* focus;  // the object name of the widget that has the focus
    };
    const Case cases[] = {
        {"Esc in the table", QKeyCombination(Qt::Key_Escape), "history_table"},
        {"Esc in the search box", QKeyCombination(Qt::Key_Escape), "history_search"},
        {"Ctrl+W in the table", QKeyCombination(Qt::ControlModifier, Qt::Key_W), "history_table"},
        {"Ctrl+W in the search box", QKeyCombination(Qt::ControlModifier, Qt::Key_W), "history_search"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a window of its own, since the case before closed its window.
        HistoryWindow w(history_options(), window::light_colors());
        w.show();
        w.activateWindow();
        // Keyboard focus belongs to the active window, so setFocus() below counts only once this
        // one is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        settle(w);
        auto* focus = w.findChild<QWidget*>(c.focus);
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        // The key goes to the focused child, not to the window, so the table and the search box
        // must both let it through.
        QTest::keyClick(focus, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 5000));
    }
}

TEST_F(HistoryKeys, a_closed_history_window_opens_again_from_the_menu) {
    auto& main = make_window();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // A QPointer turns null when its object is deleted; a plain pointer would dangle and could not
    // be tested below.
    QPointer<HistoryWindow> first = open_from_menu(main);
    ASSERT_TRUE(first);
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    QTest::keyClick(first->table(), Qt::Key_Escape);
    // Deletion may come after the key press has returned, so the loop turns until the pointer is
    // null. Only then does the menu have to make a new window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000)) << "closed and deleted";
    HistoryWindow* again = open_from_menu(main);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
}

// ---- Boxes ----

// The box itself (not scripted) has the History window as its parent, so the
// main window stays behind.
TEST_F(HistoryOwnWindow, a_real_box_of_the_history_window_is_its_child_not_the_main_windows) {
    add_failed("Ravi");
    auto opts = options();
    opts.history_journal = db();
    opts.open_folder = [](const QString&) { return false; };
    auto& main = make_window(opts);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    HistoryWindow* history = open_from_menu(main);
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->model().rowCount(), 1);
    ASSERT_NE(history, nullptr);
    // Lets the real QMessageBox come up; a scripted answer would leave no widget whose parent
    // could be read.
    window::MessageBoxes::set_unattended(false);
    QWidget* box_parent = nullptr;
    QString box_text;
    QTimer poll;
    // open_selected_folder() does not return while its modal box is up, so the box has to be read
    // and accepted from a timer that fires inside the box's own event loop. The timer is therefore
    // started before the call.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Parent and text are copied before accept(), because the box may be gone once the
            // call returns.
            box_parent = box->parentWidget();
            box_text = box->text();
            box->accept();
        }
    });
    poll.start(10);
    history->table()->selectRow(0);
    history->open_selected_folder();  // the folder cannot be opened: a warning
    poll.stop();
    EXPECT_EQ(box_parent, history);
    EXPECT_TRUE(box_text.startsWith("Could not open the folder ")) << box_text.toStdString();
    // The real box is recorded as well, with the same parent.
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].parent, history);
}

TEST_F(HistoryOwnWindow, a_box_for_a_window_that_is_gone_goes_over_the_main_window) {
    auto& main = make_window();
    // The lambda returns the parent handle while its window is destroyed on the way out, so the
    // handle outlives the window it stands for.
    const DialogParent gone = [&] {
        HistoryWindow w(history_options(), window::light_colors());
        return window::dialog_parent(&w);
    }();
    window::MessageBoxes::info("t", "over a window that closed", gone);
    // This window exists but is never shown, so a box over it would have nothing visible beneath
    // it.
    HistoryWindow hidden(history_options(), window::light_colors());
    window::MessageBoxes::info("t", "over a hidden window", window::dialog_parent(&hidden));
    for (const auto& box : boxes()) {
        EXPECT_EQ(box.parent, &main) << box.text;
    }
}

// ---- Placement ----

struct Room {
    // Also becomes the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char* name;
    // Handed to the windows in place of the real screen's area: x, y, width, height. With {60, 40,
    // 1860, 1040} the room runs from 60 to 1920 across and from 40 to 1080 down.
    QRect free_area;
    std::optional<QPoint> main_at;  // none: the History window opened on its own
    bool main_smallest = false;     // the main window at its least size
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Room& room, std::ostream* os) {
    *os << room.name;
}

class HistoryPlacement : public HistoryOwnWindow, public ::testing::WithParamInterface<Room> {};

// The frame of the History window opens whole inside the free area of a
// 1920 by 1080 screen (and of smaller rooms), centred over the main window.
TEST_P(HistoryPlacement, the_window_opens_whole_inside_the_free_area) {
    add_failed("Ravi");
    const QRect room = GetParam().free_area;
    HistoryWindow* history = nullptr;
    std::unique_ptr<HistoryWindow> own;
    // With a position the window is opened from the menu over a main window, which passes its free
    // area on; without one it stands alone and takes the area from its own options.
    if (GetParam().main_at) {
        auto opts = options();
        opts.free_area = [room] { return room; };
        auto& main = make_window(opts);
        if (GetParam().main_smallest) {
            main.resize(main.minimumSize());
        }
        main.move(*GetParam().main_at);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        // The main window must have come to rest first, because the History window is placed by
        // its geometry.
        let_window_manager_settle();
        history = open_from_menu(main);
        ASSERT_NE(history, nullptr);
        let_window_manager_settle();
        // Only an overlap is asked for: near an edge the window has to give up being centred to
        // stay inside the room.
        EXPECT_TRUE(history->frameGeometry().intersects(main.frameGeometry())) << "over the main window";
    } else {
        auto options = history_options();
        options.free_area = [room] { return room; };
        own = std::make_unique<HistoryWindow>(options, window::light_colors());
        history = own.get();
        history->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
        let_window_manager_settle();
    }
    // The frame counts the title bar and borders, which width() and height() below leave out.
    const QRect frame = history->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    EXPECT_LE(history->width(), 980);
    EXPECT_LE(history->height(), 560);
    // Rooms 1040 or 1080 high hold 560 and a frame with ease. The room of 900 by 500 is smaller
    // than 980 by 560 both ways, so there the window must shrink.
    if (room.height() > 700) {
        EXPECT_EQ(history->size(), QSize(980, 560)) << "the written size where it fits";
    }
}

// A main window at 0,0 lies partly outside a room that starts at 60,40, so the History window must
// be pushed inwards; the one at 1200 tests the right edge.
INSTANTIATE_TEST_SUITE_P(
    Screen1920, HistoryPlacement,
    ::testing::Values(Room{"task_bar_below_main_at_the_bottom", {0, 0, 1920, 1040}, QPoint(860, 250)},
                      Room{"task_bar_left_and_top_main_at_the_top_left", {60, 40, 1860, 1040}, QPoint(0, 0)},
                      // Narrower than the History window, against a task bar on the right.
                      Room{"task_bar_right_small_main_at_the_right", {0, 0, 1860, 1080}, QPoint(1200, 300), true},
                      Room{"on_its_own", {0, 0, 1920, 1040}, std::nullopt},
                      Room{"a_room_smaller_than_the_window", {0, 0, 900, 500}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- With the journal service and a gateway ----

class HistoryWithService : public HistoryOwnWindow {
protected:
    void SetUp() override {
        HistoryOwnWindow::SetUp();
        // Closes the fixture's journal before the service opens the same file.
        journal.reset();
        set_config({"whatsapp", "base_url"}, gateway.base_url());
        set_config({"whatsapp", "api_key"}, "key-1");
        set_config({"whatsapp", "session"}, "sess");
        set_config({"company_details", "name"}, "Acme Traders");
        // Made after the settings above are written, so the order of these lines matters.
        program_state::set_startup_snapshot(std::make_unique<Config>());
        history::HistoryOptions service_options;
        service_options.catch_up_pause = std::chrono::milliseconds(0);
        service = history::HistoryService::start(db(), service_options);
        // Work done at the start is over before a test records anything of its own.
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        history::set_history_service(service);
        // One object takes both parts: as observer it is told what the road does, and as history
        // service it is what the windows turn to.
        set_road_observer(service);
        // The dialogs are global to the program, so the earlier ones are kept and put back in
        // TearDown().
        previous_dialogs_ = set_dialogs(window::make_gui_dialogs());
    }
    // The globals are cleared before stop(), so nothing reaches a stopped service through them,
    // and the base fixture is taken down last.
    void TearDown() override {
        set_dialogs(previous_dialogs_);
        set_road_observer(nullptr);
        history::set_history_service(nullptr);
        service->stop();
        program_state::set_startup_snapshot(nullptr);
        HistoryOwnWindow::TearDown();
    }

    // Writes a notification file and hands it straight to the handler, with no folder watched,
    // then waits until the outcome is recorded. Returns the path, which the tests compare with the
    // journal and the box texts.
    std::string run(const std::string& name, const std::string& xml) {
        const std::string path = (files.path() / name).string();
        testing::write_file(path, xml);
        XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
        // The road's records reach the journal on the writer's thread.
        EXPECT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        return path;
    }

    // The service's resend runs on its thread and may raise its box on the
    // GUI thread: the GUI thread turns meanwhile.
    void wait_for_service() {
        // A wait of zero only asks whether the service is idle, and qWaitFor() turns the event
        // loop between the questions. Blocking here instead would keep a box from the service's
        // thread from being shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->wait_idle(std::chrono::milliseconds(0)); }, 20000));
    }

    testing::FakeGateway gateway;
    std::shared_ptr<history::HistoryService> service;

private:
    std::shared_ptr<Dialogs> previous_dialogs_;
};

TEST_F(HistoryWithService, a_sent_row_is_sent_once_more_through_the_road_after_the_question) {
    const std::string path = run("inv.xml",
                                 "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>Ravi</PARTY>"
                                 "<TRN_NO>INV-2044</TRN_NO></r>");
    ASSERT_EQ(gateway.requests().size(), 1u);
    HistoryWindow w(history_options(), window::light_colors());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle(w);
    ASSERT_EQ(w.model().rowCount(), 1);
    // A copy, because the refresh further down replaces the model's rows.
    const history::HistoryRow sent = w.model().row_at(0);
    ASSERT_EQ(sent.state, SendState::sent);
    EXPECT_EQ(w.model().index(0, HistoryModel::VoucherNo).data().toString(), "INV-2044");

    w.table()->selectRow(0);
    // The answer has to be set first: resend_selected() asks its question at once.
    window::MessageBoxes::set_next_answer(Answer::Yes);
    w.resend_selected();
    wait_for_service();

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u) << "one new request";
    EXPECT_EQ(requests[1].path, requests[0].path);
    EXPECT_EQ(requests[1].json(), requests[0].json()) << "the body the road sends";
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    // Built from the row's own time in local time, so the check holds in whatever zone the test
    // runs.
    const std::string when =
        QDateTime::fromMSecsSinceEpoch(sent.at).toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    EXPECT_EQ(raised[0].text, "Send the selected message again?\n\nAlready sent at " + when + " to 9876543210");
    EXPECT_EQ(raised[0].parent, &w);

    // Reads the journal again to bring in the attempt that the resend added.
    w.model().refresh();
    settle(w);
    ASSERT_EQ(w.model().rowCount(), 2);
    // Newest first, so the resend is row 0. It is a new attempt that points back to the first,
    // whose row stays.
    const history::HistoryRow again = w.model().row_at(0);
    EXPECT_EQ(again.state, SendState::sent);
    EXPECT_EQ(again.origin, "resend");
    EXPECT_EQ(again.resend_of, sent.attempt_id);
    EXPECT_EQ(again.path, path);
}

// The service raises the "file is gone" box from its own thread: over the
// History window that asked, through the dialogs seam.
TEST_F(HistoryWithService, the_box_about_a_file_that_is_gone_is_raised_over_the_history_window) {
    const std::string path = run("inv.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>Ravi</PARTY></r>");
    // Removed only after the first send, so the journal still names a path that no longer exists.
    std::filesystem::remove(path);
    auto& main = make_window();
    main.show();
    HistoryWindow* w = open_from_menu(main);
    ASSERT_NE(w, nullptr);
    w->table()->selectRow(0);
    window::MessageBoxes::set_next_answer(Answer::Yes);
    w->resend_selected();
    wait_for_service();
    // The one request is the send made by run(); the resend added none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway.requests().size() == 1; }, 1000));
    const auto raised = boxes();
    // The first box is the question before sending, the second the warning from the service.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].kind, window::BoxKind::Warning);
    EXPECT_EQ(raised[1].text, "The notification file is gone, so nothing was sent:\n" + path);
    EXPECT_EQ(raised[1].parent, w);
}

// A notification file that is not well-formed: the stored reason says so,
// with the line, in words rather than the parser's function names.
TEST_F(HistoryWithService, a_file_that_is_not_well_formed_shows_a_readable_reason) {
    // The bare "&" stands on the third line of this text, which is the line number the reason has
    // to give.
    run("broken.xml", "<r>\n<MOBILE>9876543210</MOBILE>\n<PARTY>Ravi & Sons</PARTY>\n</r>");
    HistoryWindow w(history_options(), window::light_colors());
    w.show();
    settle(w);
    ASSERT_EQ(w.model().rowCount(), 1);
    EXPECT_EQ(w.model().index(0, HistoryModel::Outcome).data().toString(), "failed");
    EXPECT_EQ(w.model().row_at(0).reason,
              "Something went wrong with sending message: XML file is not well-formed (line 3: an \"&\" that does "
              "not begin an entity; write a plain \"&\" as \"&amp;\")");
    // The file fails to parse, so no message was sent even though a number stands before the
    // fault.
    EXPECT_TRUE(gateway.requests().empty());
}

}  // namespace
}  // namespace brenvik
