// One Config construction over the default file (logo included): time per
// construction (see the median aggregate) and the bytes it writes to disk
// (none: a construction that changes nothing writes nothing).
#include "configuration/config.h"
#include "util/stdout_notice.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

class BenchDataFolder {
public:
    BenchDataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brenvik-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
        ::setenv("ALLUSERSPROFILE", path_.c_str(), 1);
    }
    ~BenchDataFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::filesystem::path path_;
};

void config_construction_over_default_file(benchmark::State& state) {
    BenchDataFolder folder;
    std::atomic<std::int64_t> writes{0};
    const auto previous = brenvik::set_notice_sink([&](const std::string& line) {
        if (line.starts_with("Info: Configuration saved to ")) {
            ++writes;
        }
    });
    const std::filesystem::path file = brenvik::Config().path();  // creates the default file
    writes = 0;

    for (auto _ : state) {
        brenvik::Config config;
        benchmark::DoNotOptimize(config.tree());
    }

    const auto file_size = static_cast<double>(std::filesystem::file_size(file));
    state.counters["bytes_written_per_construction"] =
        benchmark::Counter(static_cast<double>(writes.load()) * file_size, benchmark::Counter::kAvgIterations);
    state.counters["writes_per_construction"] =
        benchmark::Counter(static_cast<double>(writes.load()), benchmark::Counter::kAvgIterations);
    state.counters["file_bytes"] = file_size;
    brenvik::set_notice_sink(previous);
}

BENCHMARK(config_construction_over_default_file)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The same file touched before each construction (a new modification time):
// the kept copy is dropped and the file read and parsed again, still without
// a write since its bytes need no change.
void config_construction_after_the_file_changed(benchmark::State& state) {
    BenchDataFolder folder;
    std::atomic<std::int64_t> writes{0};
    const auto previous = brenvik::set_notice_sink([&](const std::string& line) {
        if (line.starts_with("Info: Configuration saved to ")) {
            ++writes;
        }
    });
    const std::filesystem::path file = brenvik::Config().path();
    writes = 0;
    auto when = std::filesystem::last_write_time(file);
    for (auto _ : state) {
        state.PauseTiming();
        when += std::chrono::seconds(1);
        std::filesystem::last_write_time(file, when);
        state.ResumeTiming();
        brenvik::Config config;
        benchmark::DoNotOptimize(config.tree());
    }
    state.counters["writes_per_construction"] =
        benchmark::Counter(static_cast<double>(writes.load()), benchmark::Counter::kAvgIterations);
    brenvik::set_notice_sink(previous);
}

BENCHMARK(config_construction_after_the_file_changed)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
