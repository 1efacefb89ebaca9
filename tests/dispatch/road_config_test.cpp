// The road reads its settings fresh for every file and never writes
// config.json back: a person's edit that lands while files are sent stays.
#include "app/dispatch/xml_file_handler.h"
#include "platform/regular_file.h"
#include "tests/dispatch/dispatch_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RoadConfigTest : public testing::DispatchTest {
protected:
    // An edit as an editor that saves by rename makes it: the file's text
    // with `from` replaced by `to`.
    std::string edit_by_hand(const std::string& from, const std::string& to) {
        std::string text = testing::read_file(data.config_path());
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        const fs::path temporary = data.config_path().string() + ".editor";
        {
            std::ofstream out(temporary, std::ios::binary);
            out << text;
        }
        // Windows refuses the move while a reader has the file open; an editor
        // tries again.
        std::error_code ec;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            fs::rename(temporary, data.config_path(), ec);
            if (!ec) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(ec) << ec.message();
        return text;
    }
    std::string send_one(const std::string& name) {
        return run(name, "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT></r>");
    }
    int saves() {
        int n = 0;
        for (const auto& line : notices_seen()) {
            n += line.rfind("Info: Configuration saved to ", 0) == 0 ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> notices_seen() {
        std::lock_guard lock(notice_mutex);
        return notices;
    }
    void SetUp() override {
        DispatchTest::SetUp();
        previous = set_notice_sink([this](const std::string& line) {
            std::lock_guard lock(notice_mutex);
            notices.push_back(line);
        });
    }
    void TearDown() override {
        set_notice_sink(previous);
        DispatchTest::TearDown();
    }

    std::mutex notice_mutex;
    std::vector<std::string> notices;
    NoticeSink previous;
};

TEST_F(RoadConfigTest, a_file_leaves_config_json_as_it_was) {
    const auto old_time =
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(data.config_path()) - std::chrono::hours(24));
    fs::last_write_time(data.config_path(), old_time);
    const std::string before = testing::read_file(data.config_path());
    const auto identity = platform::identity_at(data.config_path());
    for (int i = 0; i < 5; ++i) {
        send_one("n" + std::to_string(i) + ".xml");
    }
    EXPECT_EQ(gateway.requests().size(), 5u);
    EXPECT_EQ(testing::read_file(data.config_path()), before);
    EXPECT_EQ(fs::last_write_time(data.config_path()), old_time);
    EXPECT_EQ(platform::identity_at(data.config_path()), identity);
    EXPECT_EQ(saves(), 0);
}

TEST_F(RoadConfigTest, each_file_takes_the_credentials_as_they_are_then) {
    send_one("first.xml");
    Config().set({"whatsapp", "session"}, "saved");  // a Save in the window
    send_one("second.xml");
    edit_by_hand("\"saved\"", "\"by-hand\"");
    {
        // A clear key, as a person types it over the protected one.
        const std::string text = testing::read_file(data.config_path());
        const auto at = text.find("\"api_key\": \"") + 11;
        edit_by_hand(text.substr(at, text.find('"', at + 1) - at + 1), "\"key-2\"");
    }
    send_one("third.xml");
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u) << ::testing::PrintToString(log->lines());
    EXPECT_EQ(requests[0].json()["session"], "sess");
    EXPECT_EQ(requests[1].json()["session"], "saved");
    EXPECT_EQ(requests[2].json()["session"], "by-hand");
    EXPECT_EQ(requests[2].api_key, "key-2");
    // The clear key was protected by the one run that found it.
    EXPECT_EQ(testing::read_file(data.config_path()).find("key-2"), std::string::npos);
}

// A person edits config.json while files are sent: no run writes it back, so
// no edit is ever lost and every file after an edit is signed with it.
TEST_F(RoadConfigTest, a_hand_edit_racing_the_sends_is_never_lost) {
    std::atomic<bool> editing{true};
    std::atomic<int> runs{0};
    std::thread road([&] {
        while (editing) {
            run("race" + std::to_string(runs.load()) + ".xml",
                "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>P</PARTY></r>");
            ++runs;
        }
    });
    struct Join {
        std::atomic<bool>& editing;
        std::thread& road;
        ~Join() {
            editing = false;
            if (road.joinable()) {
                road.join();
            }
        }
    } join{editing, road};
    std::string current = "Acme Traders";
    std::string last_text;
    for (int k = 0; k < 40; ++k) {
        const std::string next = "Edited " + std::to_string(k);
        last_text = edit_by_hand("\"" + current + "\"", "\"" + next + "\"");
        current = next;
        // Let a couple of runs read the settings after the edit.
        const int seen = runs.load();
        for (int i = 0; i < 2000 && runs.load() < seen + 2; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(testing::read_file(data.config_path()), last_text) << "edit " << k << " was written over";
    }
    editing = false;
    road.join();
    EXPECT_EQ(testing::read_file(data.config_path()), last_text);
    EXPECT_EQ(saves(), 0);
    const auto requests = gateway.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().json()["text"], testing::invoice_text("P", current));
    EXPECT_GE(runs.load(), 40);
}

}  // namespace
}  // namespace brenvik
