/*
 * Works the settings panel of a real MainWindow and checks what comes out in the widgets, the
 * stored configuration, the recorded message boxes and the live log. Stored settings a test needs
 * are written before make_window, and the scripted reply of a chooser or question is set before
 * the action that raises it. boxes() hands over the boxes recorded so far and empties the record,
 * so a bare call to it draws a line between setup and the part being counted. Logout and restart
 * run in the background against a local HTTP server, so those tests run the event loop until
 * session_command_running() turns false before they look at the result.
 */
#include "tests/window/window_fixture.h"

#include "app/dispatch/folder_watcher.h"
#include "tests/support/log_levels.h"
#include "tests/support/notice_capture.h"
#include "tests/support/test_server.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace brenvik::testing {
namespace {

using window::BoxKind;
using window::MainWindow;
using window::MessageBoxes;

// Rows come out from top to bottom, so comparing the result checks the order as well as the texts.
QStringList list_lines(QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) {
        lines << list->item(i)->text();
    }
    return lines;
}

class SettingsTest : public WindowTest {};

// Splitting the stored text at each semicolon gives six pieces, of which three are blank or empty
// and vanish. The outer spaces of the others go too, while the space inside "E:\c d" belongs to
// the folder's name and stays.
TEST_F(SettingsTest, messy_watch_list_is_listed_trimmed_and_saved_back_clean) {
    set_config({"directory", "watch_directories"}, " C:\\a ; ;D:\\b;;  E:\\c d  ;");
    MainWindow& w = make_window();
    auto* list = child<QListWidget>("dir_listbox");
    EXPECT_EQ(list_lines(list), QStringList({"C:\\a", "D:\\b", "E:\\c d"}));

    // Saved without any edit: the clean form must replace the messy text in the configuration and
    // in the window's own copy alike.
    w.save_config();
    EXPECT_EQ(Config().get_text({"directory", "watch_directories"}), "C:\\a;D:\\b;E:\\c d");
    EXPECT_EQ(w.dir_var(), "C:\\a;D:\\b;E:\\c d");
}

TEST_F(SettingsTest, added_folder_is_cleaned_and_a_duplicate_is_refused) {
    MainWindow& w = make_window();
    auto* list = child<QListWidget>("dir_listbox");

    // The doubled slash and the one at the end must both be gone from the line that is added.
    MessageBoxes::set_next_directory("/srv/exports//tally/");
    w.add_directory();
    // The list shows the system's own separators.
    const QString tally = QDir::toNativeSeparators("/srv/exports/tally");
    EXPECT_EQ(list_lines(list), QStringList({tally}));
    // The chooser of the first addition is recorded as well; left in, it would make three boxes
    // below instead of two.
    boxes();

    // Written differently from the first choice, yet the same folder once cleaned, so the
    // comparison has to be made on the cleaned path.
    MessageBoxes::set_next_directory("/srv/exports/tally");
    w.add_directory();
    EXPECT_EQ(list->count(), 1);
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 2u);  // the chooser, then the box
    EXPECT_EQ(raised[1].kind, BoxKind::Info);
    EXPECT_EQ(raised[1].title, "Info");
    EXPECT_EQ(raised[1].text, "Directory already in list.");

    // Letter case counts: a second line.
    MessageBoxes::set_next_directory("/srv/Exports/tally");
    w.add_directory();
    EXPECT_EQ(list_lines(list), QStringList({tally, QDir::toNativeSeparators("/srv/Exports/tally")}));

    // Cancelled chooser: nothing at all.
    boxes();
    MessageBoxes::set_next_directory("");
    w.add_directory();
    EXPECT_EQ(list->count(), 2);
    const auto after_cancel = boxes();
    // The chooser itself is recorded even when cancelled, so one entry is right; a second would
    // mean that the cancel raised a message.
    ASSERT_EQ(after_cancel.size(), 1u);
    EXPECT_EQ(after_cancel[0].kind, BoxKind::Folder);
    // The configuration is touched only by Save.
    EXPECT_EQ(Config().get_text({"directory", "watch_directories"}), "");
}

// Four presses in each round: choose, cancel, choose the same folder again, cancel. What counts is
// the folder each chooser opens in, not what the list holds afterwards.
TEST_F(SettingsTest, add_folder_opens_in_the_last_folder_chosen_else_the_first_watched_one) {
    struct Case {
        const char* watched;
        QString first_start;
    };
    for (const Case& c : {Case{"", ""}, Case{"C:\\exports;D:\\b", "C:\\exports"}}) {
        set_config({"directory", "watch_directories"}, c.watched);
        // A new window for each case. The second round has to open in C:\exports again, which also
        // shows that the /srv/tally chosen in the first round is not carried over.
        MainWindow& w = make_window();
        boxes();
        MessageBoxes::set_next_directory("/srv/tally");
        w.add_directory();
        // A cancelled chooser leaves the last choice as it was; a refused
        // duplicate was still chosen.
        MessageBoxes::set_next_directory("");
        w.add_directory();
        MessageBoxes::set_next_directory("/srv/tally");
        w.add_directory();
        MessageBoxes::set_next_directory("");
        w.add_directory();
        std::vector<std::string> starts;
        for (const auto& box : boxes()) {
            // The refused duplicate of the third press raises an Info box too, which has to be
            // left out of the starts.
            if (box.kind == BoxKind::Folder) {
                starts.push_back(box.start_folder);
            }
        }
        const std::string tally = QDir::toNativeSeparators("/srv/tally").toStdString();
        // With C:\exports;D:\b watched, the first press opens in C:\exports and chooses tally. The
        // second opens in tally and is cancelled, the third still opens there and picks the
        // duplicate, and so does the fourth, after the refusal.
        EXPECT_EQ(starts, (std::vector<std::string>{c.first_start.toStdString(), tally, tally, tally})) << c.watched;
    }
}

TEST_F(SettingsTest, remove_takes_the_selected_line_only) {
    set_config({"directory", "watch_directories"}, "A;B;C");
    MainWindow& w = make_window();
    auto* list = child<QListWidget>("dir_listbox");
    // Without a selection the removal must not fall back on some other line, such as the first.
    list->clearSelection();
    w.remove_directory();
    EXPECT_EQ(list->count(), 3);

    // Row 1 is B. The stored text keeps all three folders afterwards, because a removal reaches
    // the configuration only through Save.
    list->setCurrentRow(1);
    child<QPushButton>("remove_folder_btn")->click();
    EXPECT_EQ(list_lines(list), QStringList({"A", "C"}));
    EXPECT_EQ(Config().get_text({"directory", "watch_directories"}), "A;B;C");
}

TEST_F(SettingsTest, removal_leaves_nothing_selected_so_a_second_press_removes_nothing) {
    set_config({"directory", "watch_directories"}, "A;B;C;D");
    make_window();
    auto* list = child<QListWidget>("dir_listbox");
    auto* remove = child<QPushButton>("remove_folder_btn");
    // Row 1 of A, B, C, D takes B; row 2 of the remaining A, C, D takes D.
    for (int row : {1, 2}) {  // a middle line, then the last one
        list->setCurrentRow(row);
        remove->click();
        // Qt by itself moves the current row to a neighbour when the current item is taken out.
        // Both the selection and the current row are checked, since either one left behind could
        // give the next press a target.
        EXPECT_TRUE(list->selectedItems().isEmpty()) << row;
        EXPECT_EQ(list->currentRow(), -1) << row;
    }
    EXPECT_EQ(list_lines(list), QStringList({"A", "C"}));
    remove->click();
    EXPECT_EQ(list_lines(list), QStringList({"A", "C"}));
}

TEST_F(SettingsTest, key_toggle_alternates_between_masked_and_clear) {
    set_config({"whatsapp", "api_key"}, "abc");
    MainWindow& w = make_window();
    auto* key = child<QLineEdit>("api_entry");
    auto* toggle = child<QPushButton>("toggle_api_btn");
    // The button shows the eye while the key is masked and the monkey while it is clear. The
    // trailing U+FE0F asks for the emoji form of the eye and is part of the compared text.
    const QString eye = QString::fromUtf8("\U0001F441\uFE0F");
    const QString monkey = QString::fromUtf8("\U0001F648");
    for (int press = 1; press <= 4; ++press) {
        toggle->click();
        // The key starts masked, so odd presses show it and even ones hide it again; four presses
        // go through both changes twice.
        const bool clear = press % 2 == 1;
        EXPECT_EQ(w.api_key_visible(), clear);
        EXPECT_EQ(toggle->text(), clear ? monkey : eye);
        // displayText() is what the field draws, text() what it holds. Masking may change only the
        // first, or a Save with the key hidden would store asterisks.
        EXPECT_EQ(key->displayText(), clear ? QString("abc") : QString("***"));
        EXPECT_EQ(key->text(), "abc");
    }
}

// A gateway that answers the status of every session with STARTING and counts.
// While held, it takes up to ten seconds to answer a logout or restart.
class Gateway {
public:
    // A test can end while a handler still waits, for instance after a failed ASSERT. Letting it
    // go first spares the teardown the rest of the ten seconds.
    ~Gateway() { release(); }
    Gateway() {
        server_.server().Get(R"(/api/sessions/([^/]+))", [this](const httplib::Request&, httplib::Response& res) {
            ++status_requests;
            res.set_content(R"({"status":"STARTING"})", "application/json");
        });
        server_.server().Post("/api/sessions/logout", [this](const httplib::Request& req, httplib::Response& res) {
            // Body and key are stored before the count goes up. A test that has seen the count at
            // 1 can therefore read these plain strings from its own thread, as long as only one
            // command is under way.
            last_body = req.body;
            last_key = req.get_header_value("X-Api-Key");
            // Counted before the wait, so that a test can tell that the request has arrived while
            // its answer is still held back.
            ++logouts;
            wait_while_held();
            res.set_content(R"({"ok":true})", "application/json");
        });
        server_.server().Post(R"(/api/sessions/([^/]+)/restart)",
                              [this](const httplib::Request& req, httplib::Response& res) {
                                  last_key = req.get_header_value("X-Api-Key");
                                  // Restart names the session in the path, and the first group of
                                  // the pattern picks it out; logout names it in the JSON body
                                  // instead.
                                  restarted = req.matches[1];
                                  ++restarts;
                                  wait_while_held();
                                  res.set_content(R"({"status":"STARTING"})", "application/json");
                              });
        // Started last, so that no request can come in before its handler is in place.
        server_.start();
    }
    // Adds the folder under which the handlers above are registered. The server's own address has
    // to end in a slash for this to give a valid URL.
    std::string base_url() const { return server_.base_url() + "api/"; }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The flag changes under the mutex, so a handler cannot miss the change between
            // testing it and going to sleep. The lock is given up before the notification, so the
            // woken handler does not run straight into it.
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

    // Raised on the server's threads and polled from the test's thread, hence atomic.
    std::atomic<int> status_requests{0};
    std::atomic<int> logouts{0};
    std::atomic<int> restarts{0};
    std::string last_body, last_key, restarted;

private:
    void wait_while_held() {
        std::unique_lock lock(mutex_);
        // Returns at once when nothing is held, and the predicate sends a spurious wakeup back to
        // waiting. When the time runs out the handler answers anyway, so a missing release() makes
        // a test slow but does not hang it.
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    // Declared last and therefore destroyed first, while the mutex, the condition variable and the
    // counters its handlers use still exist.
    TestServer server_;
};

TEST_F(SettingsTest, save_writes_the_entries_stops_the_watcher_and_checks_at_once) {
    Gateway gateway;
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "old");
    set_config({"whatsapp", "session"}, "old-session");
    // Comes before make_window so that the panel's list already holds the watched folder; the Save
    // below then writes that folder back.
    RunningWatcher watcher;

    auto opts = options();
    opts.core.run_status_worker = true;
    MainWindow& w = make_window(opts);
    // The worker's first pass has to be over before the count is taken, or it could be mistaken
    // for the check that Save asks for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway.status_requests >= 1; }, 5000));
    const int before = gateway.status_requests;

    // The spaces around the key must survive the Save: unlike the entries of the watch list, the
    // key is stored exactly as typed.
    child<QLineEdit>("api_entry")->setText(" new key ");
    child<QLineEdit>("sess_entry")->setText("office");
    boxes();
    child<QPushButton>("save_btn")->click();

    Config saved;
    EXPECT_EQ(saved.get_text({"whatsapp", "api_key"}), " new key ");
    EXPECT_EQ(saved.get_text({"whatsapp", "session"}), "office");
    EXPECT_EQ(saved.get_text({"whatsapp", "base_url"}), gateway.base_url());
    EXPECT_EQ(saved.get_text({"directory", "watch_directories"}), watcher.folder().path().string());
    // The watched folder is the same before and after, and still Save stops the watcher.
    EXPECT_FALSE(watcher_active());

    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].title, "Configuration Saved");
    EXPECT_EQ(raised[0].text,
              "Configuration has been saved successfully.\n\n"
              "WhatsApp status will re-check and the file watcher will restart if connected.");
    // The worker sleeps a minute between passes; Save wakes it now.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gateway.status_requests > before; }, 5000));
    (void)w;
}

TEST_F(SettingsTest, saving_an_empty_list_stores_an_empty_watch_list) {
    RunningWatcher watcher;
    MainWindow& w = make_window();
    // Empties the widget directly, without the Remove button, so Save has to build the stored text
    // from the lines the list holds at that moment.
    child<QListWidget>("dir_listbox")->clear();
    w.save_config();
    EXPECT_EQ(Config().get_text({"directory", "watch_directories"}), "");
    EXPECT_FALSE(watcher_active());
    // This window runs no status worker, so the check that follows a Save can only leave this
    // warning.
    EXPECT_TRUE(live_log_has("Status worker not initialized yet."));
}

// One row for each session command, so that both go through the same tests. Another command would
// also need a counted handler in Gateway, and its own branch where the tests below tell logout
// from restart.
struct SessionCase {
    const char* name;
    void (MainWindow::*action)();
    const char* question_title;
    const char* question;
    const char* success_line;
    const char* box_title;
    const char* box_text;
    // The start of the log line written when the call fails; the text after it is the failure
    // itself.
    const char* client_error_prefix;
};

const SessionCase kSessionCases[] = {
    {"logout", &MainWindow::logout_session, "Confirm Logout",
     "Are you sure you want to log out of the current WhatsApp session?", "Logout command sent successfully.", "Logout",
     "Logout command sent. The session should restart shortly.", "Error during logout: "},
    {"restart", &MainWindow::restart_session_action, "Confirm Restart",
     "Are you sure you want to forcefully restart the current WhatsApp session?", "Restart command sent successfully.",
     "Restart", "Restart command sent. The session should restart shortly.", "Error restarting session: "},
};

class SessionAction : public WindowTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionAction, answer_no_does_nothing) {
    Gateway gateway;
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "k");
    set_config({"whatsapp", "session"}, "s");
    MainWindow& w = make_window();
    MessageBoxes::set_next_answer(Answer::No);
    (w.*GetParam().action)();
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, BoxKind::YesNo);
    EXPECT_EQ(raised[0].title, GetParam().question_title);
    EXPECT_EQ(raised[0].text, GetParam().question);
    // The sum covers both endpoints, so a command sent to the wrong one would be noticed as well.
    EXPECT_EQ(gateway.logouts + gateway.restarts, 0);
}

// The question comes first even though the command cannot be sent, so two boxes are expected: the
// question, then the error.
TEST_P(SessionAction, typed_but_unsaved_key_counts_as_not_configured) {
    Gateway gateway;
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "session"}, "s");
    MainWindow& w = make_window();
    child<QLineEdit>("api_entry")->setText("typed-not-saved");
    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*GetParam().action)();
    // The command ends in the background and its box is raised through the event loop, which
    // qWaitFor keeps running. The limit is twice the longest time the gateway can hold an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session_command_running(); }, 20000));
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].kind, BoxKind::Error);
    EXPECT_EQ(raised[1].title, "Error");
    EXPECT_EQ(raised[1].text, "API Key or Session not configured.");
    EXPECT_EQ(gateway.logouts + gateway.restarts, 0);
    EXPECT_FALSE(live_log_has(GetParam().success_line));
}

TEST_P(SessionAction, reaches_the_gateway_with_the_saved_settings) {
    Gateway gateway;
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "saved-key");
    set_config({"whatsapp", "session"}, "office");
    MainWindow& w = make_window();
    // Both entries differ from the stored values, so a command that read the panel instead of the
    // configuration would arrive with "typed" or "typed-session".
    child<QLineEdit>("api_entry")->setText("typed");
    child<QLineEdit>("sess_entry")->setText("typed-session");
    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*GetParam().action)();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session_command_running(); }, 20000));

    EXPECT_EQ(gateway.logouts + gateway.restarts, 1);
    EXPECT_EQ(gateway.last_key, "saved-key");
    if (gateway.logouts == 1) {
        EXPECT_EQ(gateway.last_body, R"({"name":"office"})");
    } else {
        EXPECT_EQ(gateway.restarted, "office");
    }
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].kind, BoxKind::Info);
    EXPECT_EQ(raised[1].title, GetParam().box_title);
    EXPECT_EQ(raised[1].text, GetParam().box_text);
    EXPECT_TRUE(live_log_has(GetParam().success_line));
    // Then the status check, which without a worker only warns.
    EXPECT_GT(live_log_index("Status worker not initialized yet."), live_log_index(GetParam().success_line));
}

// A command that did not reach the gateway was not sent: the error box says
// why, and the success line is not written.
TEST_P(SessionAction, unreachable_gateway_gives_the_error_box_with_the_failure) {
    // Nothing is expected to listen on this local port, so the call fails while connecting and the
    // test needs no Gateway.
    set_config({"whatsapp", "base_url"}, "http://127.0.0.1:9/api/");
    set_config({"whatsapp", "api_key"}, "k");
    set_config({"whatsapp", "session"}, "s");
    MainWindow& w = make_window();
    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*GetParam().action)();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session_command_running(); }, 20000));

    const auto lines = live_log();
    // The wording of the failure comes from the HTTP client, so it is not written out here. It is
    // cut from the first log line that starts with the prefix, and the box must then show the same
    // text.
    std::string failure;
    for (const auto& line : lines) {
        if (line.rfind(GetParam().client_error_prefix, 0) == 0 && failure.empty()) {
            failure = line.substr(std::string(GetParam().client_error_prefix).size());
        }
    }
    // Stops here if no such line was logged, since the comparison with the box would otherwise say
    // nothing about the reason.
    ASSERT_FALSE(failure.empty());
    EXPECT_FALSE(live_log_has(GetParam().success_line));
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].kind, BoxKind::Error);
    // box_title is a plain char pointer; the std::string on the other side makes this compare the
    // text and not the addresses.
    EXPECT_EQ(raised[1].text, std::string(GetParam().box_title == std::string("Logout") ? "Failed to logout: "
                                                                                        : "Failed to restart: ") +
                                  failure);
}

TEST_P(SessionAction, slow_gateway_leaves_the_window_running_and_then_shows_the_same_box) {
    Gateway gateway;
    // Must come before the action, or the gateway could answer before the checks on the waiting
    // window are made.
    gateway.hold();
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "k");
    set_config({"whatsapp", "session"}, "s");
    MainWindow& w = make_window();
    // The bar has to be still at first, so that its running later can be put down to the command.
    ASSERT_FALSE(w.progress_running());
    int ticks = 0;
    QTimer timer;
    // The timer fires only while the GUI thread handles events, so a rising count shows that the
    // call does not block that thread.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*GetParam().action)();
    // The action has returned with the call on its way: the bar runs and the
    // buttons wait for it.
    EXPECT_TRUE(w.session_command_running());
    EXPECT_TRUE(w.progress_running());
    EXPECT_FALSE(child<QPushButton>("logout_btn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("restart_btn")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway.logouts + gateway.restarts == 1; }, 5000));

    // The gateway holds its answer; the GUI thread goes on with its timers and
    // draws the window.
    const int before = ticks;
    // Counting starts once the request has reached the gateway, so these five ticks fall in the
    // time when its answer is held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 5; }, 5000));
    const QImage drawn = w.grab().toImage();
    EXPECT_FALSE(drawn.isNull());
    EXPECT_TRUE(w.session_command_running());
    // Takes the question out of the record, which leaves the later checks with only what comes
    // after it.
    auto asked = boxes();
    ASSERT_EQ(asked.size(), 1u) << "nothing but the question while the gateway is silent";
    EXPECT_EQ(asked[0].kind, BoxKind::YesNo);
    EXPECT_EQ(asked[0].title, GetParam().question_title);

    // A second request while the first waits starts nothing.
    (w.*GetParam().action)();
    // Not even the question is asked, which is why no answer was prepared for this second call.
    EXPECT_TRUE(boxes().empty());

    gateway.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session_command_running(); }, 20000));
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, BoxKind::Info);
    EXPECT_EQ(raised[0].title, GetParam().box_title);
    EXPECT_EQ(raised[0].text, GetParam().box_text);
    EXPECT_TRUE(live_log_has(GetParam().success_line));
    // Still one after the first command has finished: the second request was dropped, not put off
    // until later.
    EXPECT_EQ(gateway.logouts + gateway.restarts, 1);
    EXPECT_FALSE(w.progress_running()) << "the bar follows the status panel again";
    EXPECT_TRUE(child<QPushButton>("logout_btn")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("restart_btn")->isEnabled());
}

// The counterpart of the bar check in the test above: the end of a command must give the bar back
// to the status, not simply stop it.
TEST_P(SessionAction, bar_of_a_waiting_status_keeps_running_after_the_call) {
    Gateway gateway;
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "k");
    set_config({"whatsapp", "session"}, "s");
    MainWindow& w = make_window();
    // Sets the bar going for the status before the command starts, so two reasons for it overlap
    // during the call.
    w.update_ui(SessionState::connecting());
    ASSERT_TRUE(w.progress_running());
    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*GetParam().action)();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session_command_running(); }, 20000));
    EXPECT_TRUE(w.progress_running());
}

TEST_P(SessionAction, quitting_while_the_gateway_is_silent_ends_at_once) {
    Gateway gateway;
    gateway.hold();
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "k");
    set_config({"whatsapp", "session"}, "s");
    auto opts = options();
    // A tenth of a second, against the ten seconds for which the gateway may keep the call
    // waiting.
    opts.core.worker_join_limit = std::chrono::milliseconds(100);
    MainWindow& w = make_window(opts);
    MessageBoxes::set_next_answer(Answer::Yes);
    (w.*GetParam().action)();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway.logouts + gateway.restarts == 1; }, 5000));

    // Queued to run once exec() has started, because a quit asked for before the event loop runs
    // has no effect on it.
    QTimer::singleShot(0, &w, [&] { w.quit_app(); });
    QTimer limit;
    limit.setSingleShot(true);
    // If quitting hangs, the loop ends with 99 after ten seconds, so the test fails on the exit
    // code and does not block the whole run.
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    limit.stop();
    EXPECT_TRUE(live_log_has("Quitting application..."));
    // The window goes while the call still waits; its answer, when it comes,
    // finds no window and raises nothing.
    window_.reset();
    // Let go only once the window is destroyed, so that the answer comes too late for it; w must
    // not be used from here on. The one box left in the record is the question.
    gateway.release();
    EXPECT_EQ(boxes().size(), 1u);
}

// The row's name becomes the end of the test's name, as in
// Both/SessionAction.answer_no_does_nothing/logout. It therefore has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, SessionAction, ::testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
