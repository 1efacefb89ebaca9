// What the journal adds to the notification road for one file with one
// recipient: the file's identity (size and hash), its row, and the
// recipient's 'sending' row and result, with the write-ahead log synced at
// every commit (FULL) or only at checkpoints (NORMAL).
#include "app/history/history_service.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>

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
    const SendResult ok{201, R"({"id":"true_919876543210@c.us_3EB0"})"};
    for (auto _ : state) {
        auto record = service->begin(file.string(), {});
        record->understood(values, false);
        record->sending("9876543210", "text");
        record->finished(ok);
    }
    state.SetLabel(options.sync.full ? "synchronous=FULL" : "synchronous=NORMAL");
    service->stop();
}

}  // namespace

BENCHMARK(road_file)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
