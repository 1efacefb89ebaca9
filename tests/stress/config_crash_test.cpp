// A process that keeps rewriting config.json is killed at random moments; the
// file it leaves must always be a whole file the store wrote, holding either
// the value being written or the one before it, and must start the next
// process as before.
#include "configuration/config.h"
#include "configuration/json_writer.h"
#include "tests/e2e/child_process.h"
#include "tests/support/notice_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kKills = 200;
// Kills land up to this long after the writer's first announcement, which
// spans several rounds of construction and set.
constexpr int kMaxDelayUs = 20000;

std::uint32_t chosen_seed() {
    if (const char* given = std::getenv("BRENVIK_STRESS_SEED")) {
        return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device{}();
}

// The last value the writer announced it was writing, if any.
std::optional<std::int64_t> last_announced(const fs::path& output) {
    std::istringstream in(read_file(output));
    std::optional<std::int64_t> last;
    for (std::string line; std::getline(in, line);) {
        // A line cut by the kill has no line end and is ignored: its value
        // was not yet being written.
        if (in.eof()) {
            break;
        }
        if (line.rfind("writing ", 0) == 0) {
            last = std::stoll(line.substr(8));
        }
    }
    return last;
}

// Polls every millisecond: the kill loop runs hundreds of times, so a coarser
// poll would spend most of the test waiting.
template <typename Condition>
bool soon(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class StressConfigCrash : public ::testing::Test {
protected:
    // The exact bytes the store writes for the counter at `value`.
    std::string file_for(std::int64_t value) const {
        Json tree = reference_;
        tree["stress"]["counter"] = value;
        return write_config_json(tree);
    }

    ScopedDataFolder data_;
    NoticeCapture notices_;
    TempDir work_;
    Json reference_;  // the file as parsed, API key in its protected form
};

TEST_F(StressConfigCrash, a_writer_killed_at_random_moments_leaves_the_old_or_the_new_whole_file) {
    const std::uint32_t seed = chosen_seed();
    std::cout << "seed " << seed << " (set BRENVIK_STRESS_SEED to replay)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, kMaxDelayUs);

    {
        // A protected API key and a section of our own take part in every
        // rewrite, so both must come through each kill intact.
        Config config;
        config.set({"whatsapp", "api_key"}, "key-1");
        config.set({"stress", "counter"}, 0);
    }
    reference_ = Json::parse(read_file(data_.config_path()));
    ASSERT_EQ(read_file(data_.config_path()), file_for(0));

    std::int64_t current = 0;
    int kept_old = 0;
    int took_new = 0;
    int left_temp_files = 0;
    const fs::path output = work_ / "writer.out";
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        {
            ChildProcess writer({BRENVIK_CONFIG_WRITER_PATH, {}, {}, {}, output, work_ / "writer.err", {}});
            ASSERT_TRUE(soon(
                [&] {
                    std::error_code ec;
                    return fs::file_size(output, ec) > 0 || !writer.running();
                },
                10s))
                << "the writer announced nothing";
            ASSERT_TRUE(writer.running()) << read_file(work_ / "writer.err");
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            writer.send_signal(SIGKILL);
            ASSERT_TRUE(soon([&] { return !writer.running(); }, 10s));
            ASSERT_EQ(writer.wait_exit(0ms), 128 + SIGKILL);
        }

        const auto announced = last_announced(output);
        const std::string file = read_file(data_.config_path());
        const std::int64_t newest = announced.value_or(current);
        if (file == file_for(newest)) {
            ++took_new;
            current = newest;
        } else if (announced && file == file_for(newest - 1)) {
            ++kept_old;
            current = newest - 1;
        } else {
            FAIL() << "config.json is neither the file for " << newest << " nor the one before it:\n" << file;
        }

        // Only the store's own temporary file may be left beside it; it must
        // not keep the next process from reading the same tree, and the next
        // write removes it (its writer is gone).
        std::vector<std::string> temp_files;
        for (const auto& name : folder_entries(data_.config_dir())) {
            if (name != "config.json") {
                ASSERT_EQ(name.rfind(".config.json.tmp-", 0), 0u) << "unexpected file " << name;
                temp_files.push_back(name);
            }
        }
        notices_.clear();
        {
            Config next;
            EXPECT_EQ(next.get({"stress", "counter"}), Json(current));
            EXPECT_EQ(next.get({"whatsapp", "api_key"}), Json("key-1"));
        }
        EXPECT_EQ(notices_.count("Warning: "), 0u);
        EXPECT_EQ(read_file(data_.config_path()), file_for(current)) << "the next start changed the file";
        left_temp_files += static_cast<int>(temp_files.size());
        // That construction had nothing to change and wrote nothing; the next
        // write removes what a dead writer left.
        Config().save_config();
        EXPECT_EQ(read_file(data_.config_path()), file_for(current));
        EXPECT_EQ(folder_entries(data_.config_dir()), std::vector<std::string>{"config.json"})
            << "a dead writer's temporary file was left";
    }
    std::cout << kKills << " kills: " << took_new << " left the value being written, " << kept_old
              << " the previous one; " << left_temp_files << " left a temporary file behind" << std::endl;
    // The kills fell inside the writer's loop: some after a write was whole,
    // some before, and some in the middle of one (its temporary file stayed).
    // How many of each depends on the machine's speed and load.
    EXPECT_GT(took_new, 0);
    EXPECT_GT(kept_old, 0);
    EXPECT_GT(left_temp_files, 0);
}

}  // namespace
}  // namespace brenvik::testing
