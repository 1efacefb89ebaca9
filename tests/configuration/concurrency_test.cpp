#include "configuration/config.h"
#include "configuration/text_file.h"
#include "platform/regular_file.h"
#include "tests/configuration/config_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace brenvik::testing {
namespace {

std::int64_t counter_of(const Config& config) {
    const auto value = config.get({"extra", "counter"});
    return value && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

// Without the store lock a construction could read the file, let a set land,
// and then write the old content back over it.
TEST_F(ConfigTest, constructions_racing_a_set_lose_no_value_and_never_see_a_partial_file) {
    Config{};  // the file exists before the race starts
    constexpr std::int64_t sets = 40;
    std::atomic<std::int64_t> completed{0};
    std::atomic<bool> done{false};
    std::atomic<int> lost{0};
    std::atomic<int> partial{0};
    std::atomic<int> constructions{0};

    std::thread setter([&] {
        Config config;
        for (std::int64_t i = 1; i <= sets; ++i) {
            config.set({"extra", "counter"}, i);
            completed.store(i);
        }
        done.store(true);
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load() || constructions.load() < 9) {
                const std::int64_t before = completed.load();
                // Read as Brenvik reads its files: on Windows a plain open can
                // meet the replace's move and fail, which is no partial file.
                std::string raw;
                try {
                    raw = platform::read_regular_file(config_path(), MAX_SETTINGS_FILE_SIZE);
                } catch (const std::system_error&) {
                }
                if (raw.empty() || raw.back() != '}' || Json::parse(raw, nullptr, false).is_discarded()) {
                    ++partial;
                }
                Config config;
                if (counter_of(config) < before) {
                    ++lost;
                }
                ++constructions;
            }
        });
    }
    setter.join();
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(counter_of(Config()), sets);
    EXPECT_TRUE(files_starting_with(config_dir(), ".config.json.tmp").empty());
}

}  // namespace
}  // namespace brenvik::testing
