// Opening the History window over a journal of 100,000 attempts: the window
// built, its first page read (on the window's reader thread) and the table
// shown (offscreen); and a filter with a search, to its rows.
#include "app/history/journal.h"
#include "app/window/history_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>

namespace {

using namespace brenvik;

// The page is read on another thread: wait for it on the GUI thread.
void settle(window::HistoryWindow& w) {
    // WaitForMoreEvents sleeps until an event comes instead of spinning; a window already settled
    // returns at once.
    while (!w.settled()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Adds one file and one attempt per row. The returned path lies inside dir, so dir must outlive
// its use.
std::filesystem::path make_journal(const QTemporaryDir& dir, int rows) {
    const std::filesystem::path file = dir.filePath("history.sqlite3").toStdString();
    auto journal = history::Journal::open(file).journal;
    // One transaction spans the inserts; otherwise SQLite would commit each one on its own, which
    // is far slower.
    journal->execute("BEGIN");
    for (int i = 0; i < rows; ++i) {
        history::FileEntry f;
        f.detected_at = history::system_now_ms() - i;
        f.path = "C:\\TallyPrime\\export\\n" + std::to_string(i) + ".xml";
        f.size = 300;
        f.content_hash = std::to_string(i);
        f.voucher = "invoice";
        f.party = "Party " + std::to_string(i % 977);
        f.trn_no = "INV-" + std::to_string(i);
        history::AttemptEntry a;
        a.file_id = journal->add_file(f);
        // Ten digits in each case: the second part runs from 10000 to 99999, and row 90000 repeats
        // the number of row 0.
        a.number = "98765" + std::to_string(10000 + i % 90000);
        a.kind = "text";
        // Rows 0, 17, 34 and so on fail, 5,883 of 100,000. Row 510 is one of them and belongs to
        // Party 510, so the search for "Party 5" has failed rows to find.
        a.state = i % 17 == 0 ? history::SendState::failed : history::SendState::sent;
        a.reason = a.state == history::SendState::failed ? "Error sending text: timed out" : "";
        journal->add_attempt(a);
    }
    journal->execute("COMMIT");
    return file;
}

void open_history_window(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + "/bench-history-window-XXXXXX");
    const auto file = make_journal(dir, static_cast<int>(state.range(0)));
    // The window is destroyed at the end of each pass, so its teardown is timed too; filling the
    // journal is not.
    for (auto _ : state) {
        window::HistoryWindowOptions options;
        options.journal = file;
        window::HistoryWindow w(options, window::light_colors());
        w.show();
        settle(w);
        QApplication::processEvents();
        benchmark::DoNotOptimize(w.model().rowCount());
    }
}

void open_failed_only(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + "/bench-history-window-XXXXXX");
    const auto file = make_journal(dir, static_cast<int>(state.range(0)));
    window::HistoryWindowOptions options;
    options.journal = file;
    // Built and settled before the timed loop, so that opening the window does not count towards
    // the filter's time.
    window::HistoryWindow w(options, window::light_colors());
    w.show();
    settle(w);
    for (auto _ : state) {
        w.model().set_filter({true, "Party 5"});
        settle(w);
        benchmark::DoNotOptimize(w.model().rowCount());
    }
}

}  // namespace

BENCHMARK(open_history_window)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(open_failed_only)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
