// Files that arrived while no watcher ran: every notification file the
// journal does not know (recorded, or in its folder's baseline) is caught up
// at each start of the watcher, whatever its times say; asked, sent or
// skipped by the setting, in batches, oldest first, and never sent twice.
#include "app/history/catch_up.h"
#include "tests/history/foreign_lock.h"
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using history::SendState;
using testing::write_file;

constexpr char ASKED[] = "arrived while Brenvik was not watching";

class CatchUpTest : public testing::HistoryTest {
protected:
    void SetUp() override {
        HistoryTest::SetUp();
        fs::create_directories(watch);
        Config().set({"directory", "watch_directories"}, watch.string());
    }

    // A run of the program: the service starts (taking the configured
    // folders' baseline when its journal is new), the watcher starts (and
    // the catch-up with it) and everything queued is done.
    void program_run(history::HistoryOptions options = {}) {
        options.listed_folders = history::configured_watch_folders;
        auto& s = start_service(std::move(options));
        watcher_start();
        (void)s;
    }
    void watcher_start() {
        service->watching_started({watch});
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(60)));
    }
    // Quitting: the watcher stops, which the journal notes.
    void quit() {
        service->watching_stopped();
        stop_service();
    }
    void set_mode(const std::string& mode) { Config().set({"dispatch", "missed_files"}, mode); }
    // Options for a run whose journal another program holds: opening gives
    // up soon and tries again often.
    static history::HistoryOptions locked_out() {
        history::HistoryOptions options;
        options.listed_folders = history::configured_watch_folders;
        options.open_busy_timeout = std::chrono::milliseconds(50);
        options.reopen_every = std::chrono::milliseconds(20);
        return options;
    }
    bool eventually_recording() {
        for (int i = 0; i < 1000 && !service->recording(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return service->recording();
    }

    std::string drop(const std::string& name, const std::string& number = "9876543210") {
        const auto path = (watch / name).string();
        write_file(path,
                   "<r><MOBILE>" + number + "</MOBILE><TEXT>" + name + "</TEXT><TRN_NO>" + name + "</TRN_NO></r>");
        return path;
    }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> out;
        for (const auto& r : gateway.requests()) {
            out.push_back(r.json()["text"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> questions_asked() {
        std::vector<std::string> out;
        for (const auto& t : questions->texts()) {
            if (t.find(ASKED) != std::string::npos) {
                out.push_back(t);
            }
        }
        return out;
    }

    fs::path watch = files / "watch";
};

using Texts = std::vector<std::string>;

TEST_F(CatchUpTest, the_first_start_takes_what_the_folders_hold_as_known_and_asks_nothing) {
    drop("older-than-brenvik.xml");
    questions->answer(true);
    program_run();
    EXPECT_TRUE(questions_asked().empty());
    EXPECT_TRUE(gateway.requests().empty());
    quit();
    program_run();
    EXPECT_TRUE(questions_asked().empty()) << "the baseline stays known";
}

TEST_F(CatchUpTest, a_file_exported_after_the_first_start_but_before_the_first_pairing_is_offered) {
    history::HistoryOptions options;
    options.listed_folders = history::configured_watch_folders;
    start_service(options);  // the session does not work yet: no watcher
    drop("before-pairing.xml");
    questions->answer(true);
    watcher_start();  // the first pass that finds the session working
    ASSERT_EQ(questions_asked().size(), 1u);
    EXPECT_EQ(sent_texts(), Texts{"before-pairing.xml"});
}

TEST_F(CatchUpTest, files_that_came_while_closed_are_offered_once_listed_and_yes_sends_them_oldest_first) {
    program_run();
    // Seen by the watcher of that run: in the journal, never offered.
    run((fs::path("watch") / "handled.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>handled.xml</TEXT></r>");
    quit();

    drop("b-first.xml");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // distinct times
    drop("a-second.xml", "9876543211");
    fs::create_directory(watch / "folder.xml");
    write_file(watch / "notes.txt", "not a notification");
    fs::create_directories(watch / "sub");
    write_file(watch / "sub" / "deep.xml", "<r><MOBILE>9876543212</MOBILE></r>");

    questions->answer(true);
    program_run();
    const auto asked = questions_asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("2 notification files arrived while Brenvik was not watching.", 0), 0u) << asked[0];
    EXPECT_NE(asked[0].find("b-first.xml (b-first.xml)"), std::string::npos) << "its voucher and its file";
    EXPECT_LT(asked[0].find("b-first.xml"), asked[0].find("a-second.xml"));
    EXPECT_EQ(sent_texts(), (Texts{"handled.xml", "b-first.xml", "a-second.xml"}));
    EXPECT_TRUE(log->contains("\U0001F195 XML File Detected: " + (watch / "b-first.xml").string()))
        << "through the ordinary road";
    const auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].origin, "catch_up");
    EXPECT_EQ(all[1].state, SendState::sent);
    quit();

    program_run();
    EXPECT_EQ(questions_asked().size(), 1u) << "in the journal now";
    EXPECT_EQ(gateway.requests().size(), 3u);
}

// The red team's files: times that a clock-based catch-up passed over.
TEST_F(CatchUpTest, files_whose_times_a_clock_would_misjudge_are_caught_up_all_the_same) {
    const fs::path elsewhere = files / "elsewhere";
    fs::create_directories(elsewhere);
    // Written before Brenvik ever ran, moved in later: its birth time is old.
    write_file(elsewhere / "moved-in.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>moved-in.xml</TEXT></r>");
    program_run();
    quit();
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        fs::file_time_type mtime;
    };
    const Case cases[] = {
        {"unzipped-three-days-old.xml", now - std::chrono::hours(72)},
        {"from-a-share-ahead.xml", now + std::chrono::hours(24)},
        {"just-before-the-stop-mark.xml", now - std::chrono::milliseconds(30)},
    };
    for (const auto& c : cases) {
        drop(c.name);
        fs::last_write_time(watch / c.name, c.mtime);
    }
    fs::rename(elsewhere / "moved-in.xml", watch / "moved-in.xml");

    set_mode("send");
    program_run();
    auto sent = sent_texts();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (Texts{"from-a-share-ahead.xml", "just-before-the-stop-mark.xml", "moved-in.xml",
                           "unzipped-three-days-old.xml"}));
}

TEST_F(CatchUpTest, no_records_them_skipped_never_asks_again_and_history_can_still_send_them) {
    program_run();
    quit();
    const auto path = drop("late.xml");
    questions->answer(false);
    program_run();
    ASSERT_EQ(questions_asked().size(), 1u);
    EXPECT_TRUE(gateway.requests().empty());
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(all[0].state, SendState::skipped);
    EXPECT_EQ(all[0].origin, "catch_up");
    EXPECT_TRUE(history::is_declined_catch_up(all[0])) << "Resend offers it";

    service->resend({all[0]});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(sent_texts(), Texts{"late.xml"}) << "to every recipient of the file";
    quit();

    questions->answer(true);
    program_run();
    EXPECT_EQ(questions_asked().size(), 1u) << "asked once, never again";
    EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(CatchUpTest, a_crash_changes_nothing_what_is_not_known_is_caught_up) {
    program_run();
    stop_service();  // no watching_stopped: the process died
    drop("after-crash.xml");
    questions->answer(true);
    program_run();
    EXPECT_EQ(sent_texts(), Texts{"after-crash.xml"});
}

TEST_F(CatchUpTest, a_file_changed_under_the_same_name_counts_as_new) {
    program_run();
    run((fs::path("watch") / "same.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>first</TEXT></r>");
    quit();
    fs::remove(watch / "same.xml");
    write_file(watch / "same.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>second</TEXT></r>");
    questions->answer(true);
    program_run();
    EXPECT_EQ(sent_texts(), (Texts{"first", "second"}));
}

// Each gap in the watch of a running program (a Save, a session that stops
// working, a wrong key saved and fixed) ends with a start of the watcher,
// which catches up what came in it, as the setting says.
TEST_F(CatchUpTest, a_file_made_while_the_running_program_did_not_watch_is_handled_at_the_next_start_per_setting) {
    struct Case {
        const char* mode;
        bool answer;
        std::size_t questions;
        Texts sent;
        SendState state;
    };
    const Case cases[] = {
        {"ask", true, 1, {"in-the-gap.xml"}, SendState::sent},
        {"send", false, 0, {"in-the-gap.xml"}, SendState::sent},
        {"skip", true, 0, {}, SendState::skipped},
        {"nonsense", false, 1, {}, SendState::skipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(watch);
        fs::create_directories(watch);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path file = journal_path();
            file += suffix;
            fs::remove(file);
        }
        questions = std::make_shared<testing::ScriptedDialogs>();
        set_dialogs(questions);
        const auto before = gateway.requests().size();
        set_mode(c.mode);
        program_run();
        service->watching_stopped();  // Save stops the watcher
        drop("in-the-gap.xml");
        questions->answer(c.answer);
        watcher_start();  // the next pass that finds the session working
        EXPECT_EQ(questions_asked().size(), c.questions);
        Texts sent;
        const auto requests = gateway.requests();
        for (auto k = before; k < requests.size(); ++k) {
            sent.push_back(requests[k].json()["text"].get<std::string>());
        }
        EXPECT_EQ(sent, c.sent);
        const auto all = rows();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].state, c.state);
        // The watcher's next start finds it known.
        service->watching_stopped();
        watcher_start();
        EXPECT_EQ(gateway.requests().size(), before + c.sent.size());
        quit();
    }
}

TEST_F(CatchUpTest, send_mode_says_so_in_one_line_and_asks_nothing) {
    program_run();
    quit();
    drop("a.xml");
    drop("b.xml");
    set_mode("send");
    program_run();
    EXPECT_TRUE(questions->texts().empty());
    EXPECT_TRUE(log->contains("2 notification files arrived while Brenvik was not watching."));
    EXPECT_TRUE(log->contains("Sending them without asking (dispatch \u2192 missed_files is \"send\"), oldest first."));
}

TEST_F(CatchUpTest, files_past_a_batch_are_offered_in_the_next_batch_oldest_first_none_dropped) {
    program_run();
    quit();
    Texts made;
    for (int i = 0; i < 7; ++i) {
        made.push_back("f" + std::to_string(i) + ".xml");
        drop(made.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    for (int i = 0; i < 3; ++i) {
        questions->answer(true);
    }
    history::HistoryOptions options;
    options.catch_up_limit = 3;
    program_run(options);
    const auto asked = questions_asked();
    ASSERT_EQ(asked.size(), 3u) << "3, 3 and 1";
    EXPECT_EQ(asked[0].rfind("3 notification files", 0), 0u);
    EXPECT_EQ(asked[2].rfind("1 notification file arrived", 0), 0u);
    EXPECT_EQ(sent_texts(), made);
    EXPECT_TRUE(log->contains("3 notification files arrived while Brenvik was not watching; 4 more come after these."));
}

TEST_F(CatchUpTest, a_folder_added_by_save_keeps_what_it_holds_and_catches_up_what_comes_after) {
    program_run();
    const fs::path added = files / "added";
    fs::create_directories(added);
    write_file(added / "old-export.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>old-export.xml</TEXT></r>");
    // Save with the new folder: the watcher stops, the baseline is taken.
    service->folders_added(history::folders_added(watch.string(), watch.string() + ";" + added.string()));
    service->watching_stopped();
    write_file(added / "new-export.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>new-export.xml</TEXT></r>");
    set_mode("send");
    service->watching_started({watch, added});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(sent_texts(), Texts{"new-export.xml"});
}

TEST_F(CatchUpTest, a_folder_that_came_onto_the_list_without_save_is_taken_as_it_is_with_a_line) {
    program_run();
    const fs::path by_hand = files / "by-hand";
    fs::create_directories(by_hand);
    write_file(by_hand / "x.xml", "<r><MOBILE>9876543210</MOBILE></r>");
    set_mode("send");
    service->watching_started({watch, by_hand});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(log->contains("The watched folder " + by_hand.string() +
                              " is new to Brenvik: the 1 notification file in it now are taken as handled."));
}

TEST_F(CatchUpTest, a_file_caught_up_and_reported_by_the_notifier_is_sent_once_either_way) {
    program_run();
    quit();
    set_mode("send");
    const auto first = drop("both-ways.xml");
    program_run();
    ASSERT_EQ(sent_texts(), Texts{"both-ways.xml"});
    // The notifier's report of the same file comes after the catch-up sent it.
    XMLFileHandler(std::chrono::milliseconds(0)).on_created({first, false});
    EXPECT_EQ(gateway.requests().size(), 1u);
    EXPECT_TRUE(log->contains("Already taken up, not sent again: " + first));

    // The other way round, with a journal that records nothing: the watcher's
    // run comes first and the catch-up must still not repeat it.
    quit();
    {
        testing::ForeignLock lock(journal_path(), testing::ForeignLock::Kind::exclusive);
        start_service(locked_out());
        ASSERT_FALSE(service->recording());
        const auto second = drop("watched-first.xml");
        XMLFileHandler(std::chrono::milliseconds(0)).on_created({second, false});
        EXPECT_EQ(gateway.requests().size(), 2u);
        service->watching_started({watch});  // cannot tell known from new while the journal is locked
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    }
    // The journal is back: the catch-up that follows its return sends nothing twice.
    ASSERT_TRUE(eventually_recording());
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(gateway.requests().size(), 2u);
}

TEST_F(CatchUpTest, after_a_run_whose_journal_could_not_record_the_question_says_so_and_defaults_to_no) {
    program_run();
    quit();
    {
        // Another program holds the journal for the whole next run.
        testing::ForeignLock lock(journal_path(), testing::ForeignLock::Kind::exclusive);
        history::HistoryOptions options = locked_out();
        options.reopen_every = std::chrono::hours(1);
        start_service(options);
        ASSERT_FALSE(service->recording());
        run((fs::path("watch") / "sent-unrecorded.xml").string(),
            "<r><MOBILE>9876543210</MOBILE><TEXT>sent-unrecorded.xml</TEXT></r>");
        EXPECT_TRUE(service->record_incomplete());
        stop_service();
    }
    ASSERT_EQ(gateway.requests().size(), 1u);

    set_mode("send");  // even so: some may have gone out already
    questions->answer(false);
    program_run();
    const auto asked = questions_asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("The history is incomplete"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("sent-unrecorded.xml"), std::string::npos);
    EXPECT_EQ(questions->asked_default_no(), 1);
    EXPECT_EQ(gateway.requests().size(), 1u) << "never a second send";
    quit();

    drop("later.xml");
    program_run();
    EXPECT_EQ(questions->asked_default_no(), 1) << "said once";
    EXPECT_EQ(sent_texts(), (Texts{"sent-unrecorded.xml", "later.xml"}));
}

// A question nobody answers (a PC started at log-in with nobody in front of it)
// holds neither the road nor a second question.
class HeldDialogs : public testing::ScriptedDialogs {
public:
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        ScriptedDialogs::ask_yes_no(title, text);
        std::unique_lock lock(mutex_);
        ++open_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return answered_; });
        --open_;
        return false;
    }
    bool wait_open() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_ > 0; });
    }
    void answer_now() {
        std::lock_guard lock(mutex_);
        answered_ = true;
        changed_.notify_all();
    }
    int open() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    int open_ = 0;
};

TEST_F(CatchUpTest, an_open_question_holds_neither_the_road_nor_a_second_question) {
    program_run();
    quit();
    drop("waiting.xml");
    auto held = std::make_shared<HeldDialogs>();
    set_dialogs(held);
    history::HistoryOptions options;
    options.listed_folders = history::configured_watch_folders;
    start_service(options);
    service->watching_started({watch});
    ASSERT_TRUE(held->wait_open());
    // The watcher's road goes on while the question is open.
    run((fs::path("watch") / "new.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>new.xml</TEXT></r>");
    EXPECT_EQ(sent_texts(), Texts{"new.xml"});
    // Save and the next pass: the watcher stops and starts again.
    service->watching_stopped();
    service->watching_started({watch});
    service->watching_stopped();
    service->watching_started({watch});
    EXPECT_EQ(held->open(), 1);
    held->answer_now();
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(held->texts().size(), 1u) << "the declined file is known; the waiting start found nothing more";
    set_dialogs(questions);
}

// The question waits on a thread of its own: a Resend from History and a due
// retry go out while it is open, and the answer sends only what is still
// unknown then.
TEST_F(CatchUpTest, an_open_question_holds_neither_resends_nor_retries_and_its_answer_sends_what_is_still_new) {
    program_run();
    gateway.status = 503;  // surely not sent: into the outbox
    run((fs::path("watch") / "retried.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>retried.xml</TEXT></r>");
    gateway.status = 400;  // refused: waits for the person
    run((fs::path("watch") / "resent.xml").string(), "<r><MOBILE>9876543210</MOBILE><TEXT>resent.xml</TEXT></r>");
    std::vector<history::HistoryRow> refused;
    for (const auto& row : rows()) {
        if (row.path.find("resent.xml") != std::string::npos) {
            refused.push_back(row);
        }
    }
    ASSERT_EQ(refused.size(), 1u);
    quit();
    gateway.status = 201;
    const auto waiting = drop("waiting.xml");
    const auto meanwhile = drop("meanwhile.xml");
    auto held = std::make_shared<HeldDialogs>();
    set_dialogs(held);
    history::HistoryOptions options;
    options.listed_folders = history::configured_watch_folders;
    options.retry_pause = std::chrono::milliseconds(0);
    start_service(options);
    const std::size_t before = gateway.requests().size();
    service->watching_started({watch});
    ASSERT_TRUE(held->wait_open());
    service->resend(refused);
    service->session_working();  // the pass that finds the session working: retries go
    ASSERT_TRUE(gateway.wait_for_requests(before + 2));
    EXPECT_EQ(held->open(), 1) << "both went while the question was open";
    // The notifier reports one of the asked files meanwhile: sent once, by it.
    XMLFileHandler(std::chrono::milliseconds(0)).on_created({meanwhile, false});
    ASSERT_TRUE(gateway.wait_for_requests(before + 3));
    held->answer_now();  // HeldDialogs answers no: the rest is recorded skipped
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    const auto texts = sent_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "meanwhile.xml"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "waiting.xml"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "resent.xml"), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "retried.xml"), 2);
    int meanwhile_rows = 0;
    for (const auto& row : rows()) {
        meanwhile_rows += row.path == meanwhile ? 1 : 0;
        if (row.path == waiting) {
            EXPECT_EQ(row.state, SendState::skipped);
        }
    }
    EXPECT_EQ(meanwhile_rows, 1) << "not also recorded as declined";
    set_dialogs(questions);
}

// Past the batch's limit the scan still weighs every candidate, so the files
// offered are the oldest of all, not the first the directory lists.
void expect_oldest_of_all(int count, std::size_t limit) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "watch";
    fs::create_directories(folder);
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    auto name_of = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.xml", i);
        return std::string(name);
    };
    for (int i = 0; i < count; ++i) {
        write_file(folder / name_of(i), "<r><MOBILE>9876543210</MOBILE><TEXT>" + std::to_string(i) + "</TEXT></r>");
        fs::last_write_time(folder / name_of(i), base + std::chrono::seconds(i));
    }
    auto journal = history::Journal::open(dir.path() / "history.sqlite3").journal;
    const auto missed = history::find_missed_files({folder}, *journal, limit);
    ASSERT_EQ(missed.files.size(), limit);
    EXPECT_EQ(missed.more, static_cast<std::size_t>(count) - limit);
    for (std::size_t i = 0; i < limit; ++i) {
        ASSERT_EQ(fs::path(missed.files[i].path).filename().string(), name_of(static_cast<int>(i))) << i;
    }
}

// Linux only (tests/history/CMakeLists.txt): 12,000 files take minutes under Wine.
TEST(FindMissedFiles, twelve_thousand_files_give_the_oldest_five_hundred_in_order_and_count_the_rest) {
    expect_oldest_of_all(12000, 500);
}

TEST(FindMissedFiles, twelve_hundred_files_give_the_oldest_fifty_in_order_and_count_the_rest) {
    expect_oldest_of_all(1200, 50);
}

TEST(CatchUpQuestion, lists_ten_files_with_their_vouchers_and_times_and_counts_the_rest) {
    std::vector<history::ListedFile> listed;
    for (int i = 0; i < 12; ++i) {
        listed.push_back({"INV-" + std::to_string(2040 + i) + ".xml", "2026-12-21 09:0" + std::to_string(i % 10),
                          i == 3 ? "" : "Invoice " + std::to_string(2040 + i)});
    }
    const std::string text = history::catch_up_question(listed, 12, false);
    EXPECT_EQ(text.rfind("12 notification files arrived while Brenvik was not watching.\n\n2026-12-21 09:00  "
                         "Invoice 2040 (INV-2040.xml)\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n2026-12-21 09:03  INV-2043.xml\n"), std::string::npos) << "no voucher: the file's name";
    EXPECT_NE(text.find("Invoice 2049"), std::string::npos);
    EXPECT_EQ(text.find("Invoice 2050"), std::string::npos);
    EXPECT_NE(text.find("\nand 2 more\n\nSend them now?"), std::string::npos) << text;
    EXPECT_EQ(history::catch_up_question({listed[0]}, 1, false),
              "1 notification file arrived while Brenvik was not watching.\n\n2026-12-21 09:00  Invoice 2040 "
              "(INV-2040.xml)\n\nSend it now?");
}

}  // namespace
}  // namespace brenvik
