// The real folder watcher under load: hundreds of notification files created
// at once across two watched folders, each written whole where the exporter
// writes it, against a gateway on loopback.
#include "app/dispatch/folder_watcher.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/stress/notification_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 500;  // alternating between the two folders
const std::string kDetected = "\U0001F195 XML File Detected: ";

std::string text_of(int k) {
    return "file " + std::to_string(k);
}

std::string notification(int k) {
    return text_notification(k, text_of(k));
}

class StressFolderLoad : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        Config().set({"directory", "watch_directories"}, folders[0].path().string() + ";" + folders[1].path().string());
    }
    void TearDown() override {
        stop_watch_directory();
        DispatchTest::TearDown();
    }

    fs::path path_of(int k) const {
        char name[32];
        std::snprintf(name, sizeof name, "note-%03d.xml", k);
        return folders[k % 2].path() / name;
    }

    // The file number each send carried, in the order the sends arrived.
    std::vector<int> sent_numbers() {
        std::vector<int> numbers;
        for (const auto& request : gateway.requests()) {
            const std::string text = request.json()["text"].get<std::string>();
            numbers.push_back(text.rfind("file ", 0) == 0 ? std::stoi(text.substr(5)) : -1);
        }
        return numbers;
    }

    TempDir folders[2];
};

TEST_F(StressFolderLoad, files_created_at_once_in_two_folders_are_each_sent_once_in_order_per_folder) {
    start_watch_directory({5ms, 5000ms});
    ASSERT_TRUE(watcher_active());
    for (int k = 0; k < kFiles; ++k) {
        create_whole(path_of(k), notification(k));
    }
    ASSERT_TRUE(gateway.wait_for_requests(kFiles, 90s)) << gateway.requests().size() << " sends arrived";
    // A last file behind all the others: when it arrives, any doubled event
    // queued before it has shown itself.
    create_whole(folders[0].path() / "last.xml", notification(kFiles));
    ASSERT_TRUE(gateway.wait_for_requests(kFiles + 1, 10s));
    ASSERT_TRUE(log->wait_for_prefix("\u2705 Sent text to " + mobile_of(kFiles) + ": ", 5000));

    const std::vector<int> numbers = sent_numbers();
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kFiles + 1));
    EXPECT_EQ(numbers.back(), kFiles);
    std::map<int, int> times_sent;
    std::vector<int> order[2];
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ASSERT_GE(numbers[i], 0) << "a send without a file number";
        ++times_sent[numbers[i]];
        order[numbers[i] % 2].push_back(numbers[i]);
    }
    for (int k = 0; k < kFiles; ++k) {
        EXPECT_EQ(times_sent[k], 1) << "file " << k << " was sent " << times_sent[k] << " times";
    }
    for (int folder = 0; folder < 2; ++folder) {
        std::vector<int> created;
        for (int k = folder; k < kFiles; k += 2) {
            created.push_back(k);
        }
        EXPECT_EQ(order[folder], created) << "folder " << folder << " was not served in creation order";
    }
    for (const auto& request : gateway.requests()) {
        EXPECT_EQ(request.path, "/sendText");
    }

    // One detection and one result per file; nothing lost, nothing failed.
    std::map<std::string, int> detected;
    int results = 0;
    for (const auto& line : handler_lines()) {
        if (line.rfind(kDetected, 0) == 0) {
            ++detected[line.substr(kDetected.size())];
        } else if (line.rfind("\u2705 Sent text to ", 0) == 0) {
            ++results;
            EXPECT_NE(line.find(": 201 \u2013 {\"id\":\"msg-1\"}"), std::string::npos) << line;
        } else {
            EXPECT_TRUE(line.rfind("Sending text message to: ", 0) == 0 ||
                        line.rfind("\U0001F440 Watching directory: ", 0) == 0)
                << "unexpected line: " << line;
        }
    }
    EXPECT_EQ(results, kFiles + 1);
    EXPECT_EQ(detected.size(), static_cast<std::size_t>(kFiles + 1));
    for (int k = 0; k < kFiles; ++k) {
        EXPECT_EQ(detected[path_of(k).string()], 1) << path_of(k);
    }
}

}  // namespace
}  // namespace brenvik::testing
