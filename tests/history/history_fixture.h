// Shared set-up for the journal tests: the dispatch fixture (data folder,
// loopback gateway, log capture) with a HistoryService installed as the
// road's observer, scripted questions, and readers of what the journal holds.
#pragma once

#include "app/dispatch/xml_file_handler.h"
#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "util/dialogs.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace brenvik::testing {

// Answers questions from a script (no when it runs out) and keeps every text.
class ScriptedDialogs : public Dialogs {
public:
    void show_info(const std::string& title, const std::string& text) override { keep(title, text); }
    void show_warning(const std::string& title, const std::string& text) override { keep(title, text); }
    void show_error(const std::string& title, const std::string& text) override { keep(title, text); }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        keep(title, text);
        std::lock_guard lock(mutex_);
        if (answers_.empty()) {
            return false;
        }
        const bool answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    bool ask_yes_no_default_no(const std::string& title, const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            ++asked_default_no_;
        }
        return ask_yes_no(title, text);
    }
    int asked_default_no() {
        std::lock_guard lock(mutex_);
        return asked_default_no_;
    }
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override {
        return ask_yes_no(title, text) ? Answer::Yes : Answer::No;
    }

    void answer(bool yes) {
        std::lock_guard lock(mutex_);
        answers_.push_back(yes);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    void keep(const std::string&, const std::string& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    std::mutex mutex_;
    std::deque<bool> answers_;
    std::vector<std::string> texts_;
    int asked_default_no_ = 0;
};

class HistoryTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        previous_dialogs_ = set_dialogs(questions);
    }
    void TearDown() override {
        stop_service();
        set_dialogs(previous_dialogs_);
        DispatchTest::TearDown();
    }

    std::filesystem::path journal_path() const { return history::journal_file(data.data_folder()); }

    history::HistoryService& start_service(history::HistoryOptions options = {}) {
        stop_service();
        options.catch_up_pause = std::chrono::milliseconds(0);
        service = history::HistoryService::start(journal_path(), std::move(options));
        // Opened (and pruned) on the service's thread; the cases begin after that.
        EXPECT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        set_road_observer(service);
        return *service;
    }
    void stop_service() {
        set_road_observer(nullptr);
        if (service) {
            service->stop();
            service.reset();
        }
    }

    // Writes a notification file into `files` and runs the road on it.
    std::string run(const std::string& name, const std::string& xml) {
        const std::string path = (files / name).string();
        write_file(path, xml);
        XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
        return path;
    }

    // Every attempt, oldest first (once the road's writes are in).
    std::vector<history::HistoryRow> rows() {
        if (service) {
            EXPECT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        }
        history::HistoryQuery query(journal_path());
        auto page = query.page({}, std::nullopt, 100000);
        return {page.rbegin(), page.rend()};
    }

    std::shared_ptr<ScriptedDialogs> questions = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<history::HistoryService> service;

private:
    std::shared_ptr<Dialogs> previous_dialogs_;
};

}  // namespace brenvik::testing
