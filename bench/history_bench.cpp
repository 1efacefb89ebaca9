// What the journal adds to the notification road for one file with one
// recipient: the file's identity (size and hash), its row, and the
// recipient's 'sending' row and result, with the write-ahead log synced at
// every commit (FULL) or only at checkpoints (NORMAL). And, over a journal of
// a million files, what runs beside the road and the window: a search page
// (a term found nowhere reads every row), the quick check and the pruning of
// them all once they expired, with the longest a road write waits meanwhile.
#include "app/history/history_query.h"
#include "app/history/history_service.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace brenvik;

void road_file(benchmark::State& state) {
    // In the working directory: /tmp may be memory, where a sync costs nothing.
    QTemporaryDir dir(QDir::currentPath() + "/bench-history-XXXXXX");
    const std::filesystem::path folder = dir.path().toStdString();
    const auto file = folder / "n.xml";
    std::ofstream(file) << "<ENVELOPE><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>Ravi</PARTY>"
                           "<TRN_NO>INV-7</TRN_NO><AMOUNT>10</AMOUNT></ENVELOPE>";
    history::HistoryOptions options;
    options.sync.full = state.range(0) != 0;
    auto service = history::HistoryService::start(folder / "history.sqlite3", options);
    NotificationValues values;
    values.mobile = "9876543210";
    values.voucher = "invoice";
    values.party = "Ravi";
    const SendResult ok{201, R"({"id":"true_919876543210@c.us_3EB0"})", false, GatewayFailure::none,
                        "true_919876543210@c.us_3EB0"};
    for (auto _ : state) {
        auto record = service->begin(file.string(), {});
        record->understood(values, false);
        record->sending("9876543210", "text");
        record->finished(ok);
    }
    state.SetLabel(options.sync.full ? "synchronous=FULL" : "synchronous=NORMAL");
    service->stop();
}

constexpr std::int64_t DAY = 24 * 60 * 60 * 1000;

// A journal of `files` files with one attempt each, detected at `at`.
void fill(const std::filesystem::path& db, int files, std::int64_t at) {
    auto journal = history::Journal::open(db).journal;
    journal->execute(
        "INSERT INTO files(detected_at, path, size, content_hash, voucher, party, trn_no, amount, document_found, "
        "origin) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(files) + ") SELECT " + std::to_string(at) +
        ", 'C:\\TallyPrime\\export\\notification_' || i || '.xml', 300, hex(i), 'invoice', "
        "'Party Name ' || (i % 977) || ' Traders', 'INV-' || i, (i % 5000) || '.00', 0, 'watched' FROM n");
    journal->execute(
        "INSERT INTO attempts(file_id, at, number, kind, state, http_status, message_id, reason) "
        "SELECT id, detected_at, '9198765' || substr('00000' || (id % 90000), -5), 'text', "
        "CASE WHEN id % 17 = 0 THEN 'failed' ELSE 'sent' END, 201, NULL, "
        "CASE WHEN id % 17 = 0 THEN 'Error sending text: timed out' ELSE '' END FROM files");
}

void search_page(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + "/bench-history-XXXXXX");
    const std::filesystem::path db = dir.filePath("history.sqlite3").toStdString();
    fill(db, static_cast<int>(state.range(0)), history::system_now_ms());
    history::HistoryQuery query(db);
    const std::string term = state.range(1) ? "zzzzzqqqqqxyz" : "party name 5";
    for (auto _ : state) {
        benchmark::DoNotOptimize(query.page({false, term}, std::nullopt, 200).size());
    }
    state.SetLabel(state.range(1) ? "13 characters found nowhere" : "a common term");
}

void quick_check(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + "/bench-history-XXXXXX");
    const std::filesystem::path db = dir.filePath("history.sqlite3").toStdString();
    fill(db, static_cast<int>(state.range(0)), history::system_now_ms());
    for (auto _ : state) {
        benchmark::DoNotOptimize(history::find_damage(db));
    }
}

// The upkeep's pruning of every file, in its batches with their pauses,
// while another thread writes as the road does; reports the longest of those
// writes. (Without the pauses the longest was 2.4 s: the lock is not fair.)
void prune_expired(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + "/bench-history-XXXXXX");
    const std::filesystem::path db = dir.filePath("history.sqlite3").toStdString();
    const std::int64_t now = history::system_now_ms();
    double longest_write_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(db);
        fill(db, static_cast<int>(state.range(0)), now - 200 * DAY);
        auto journal = history::Journal::open(db).journal;
        std::atomic<bool> done{false};
        std::thread road([&] {
            history::FileEntry f;
            f.detected_at = now;
            f.path = "road.xml";
            f.content_hash = "h";
            while (!done) {
                const auto t0 = std::chrono::steady_clock::now();
                journal->add_file(f);
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
                longest_write_ms = std::max(longest_write_ms, took.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        state.ResumeTiming();
        // As the service prunes: a batch, then a short pause.
        while (journal->prune_some(500) == 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.PauseTiming();
        done = true;
        road.join();
        state.ResumeTiming();
    }
    state.counters["longest_road_write_ms"] = longest_write_ms;
}

}  // namespace

BENCHMARK(search_page)->Args({1000000, 1})->Args({1000000, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(quick_check)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(prune_expired)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(road_file)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
