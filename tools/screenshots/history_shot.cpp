// Draws the History window over a journal of sample rows and saves it as a
// PNG, in the light or the dark theme:
//   brenvik-history-shot light|dark OUT.png
// take-history-screenshots runs it under Xvfb.
#include "app/history/journal.h"
#include "app/window/history_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using namespace brenvik;
using history::SendState;

// The pointers refer to string literals, so they stay valid for the whole run.
struct Sample {
    const char* voucher;
    const char* party;
    const char* trn_no;
    const char* number;  // nullptr: the whole file
    SendState state;
    const char* reason;
    int minutes_ago;
};

const Sample SAMPLES[] = {
    {"invoice", "Asha Textiles", "INV-1042", "9876543210", SendState::sent, "", 3},
    {"invoice", "Asha Textiles", "INV-1042", "9123456789", SendState::failed,
     "Error sending text: 422 Unprocessable Entity", 3},
    {"quotation", "Ravi Exports", "QT-311", "9812345670", SendState::sent, "", 18},
    {"payment_reminder", "Mehta & Sons", "PR-77", "9898989898", SendState::sending, "", 41},
    {"purchase_order", "Noor Traders", "PO-908", nullptr, SendState::skipped, "Missing MOBILE.", 65},
    {"invoice", "Kiran Stores", "INV-1039", "98765", SendState::skipped, "Invalid phone number format.", 90},
    {"invoice", "Kiran Stores", "INV-1038", "9876501234", SendState::failed, "Error sending media: Timeout was reached",
     130},
    {"quotation", "Sharma Agencies", "QT-309", "9765432109", SendState::sent, "", 200},
    {"invoice", "Patel Hardware", "INV-1035", "9654321098", SendState::sent, "", 320},
};

// Writes the samples and returns the path of the database. The file lives inside dir, so the path
// is usable only while dir exists.
std::filesystem::path sample_journal(const QTemporaryDir& dir) {
    const std::filesystem::path file = dir.filePath("history.sqlite3").toStdString();
    auto journal = history::Journal::open(file).journal;
    const std::int64_t now = history::system_now_ms();
    // The array runs from newest to oldest, so walking it backwards inserts the entry of 320
    // minutes ago first and the two of 3 minutes ago last.
    for (auto it = std::rbegin(SAMPLES); it != std::rend(SAMPLES); ++it) {
        history::FileEntry f;
        // Every row counts back from the same now: 3 minutes gives now - 180000 ms.
        f.detected_at = now - it->minutes_ago * 60000LL;
        f.path = std::string("C:\\TallyPrime\\export\\") + it->trn_no + ".xml";
        f.size = 412;
        f.content_hash = it->trn_no;
        f.voucher = it->voucher;
        f.party = it->party;
        f.trn_no = it->trn_no;
        history::AttemptEntry a;
        // The attempt refers to its file by this id, so the file has to be added first.
        a.file_id = journal->add_file(f);
        // A null pointer must not reach a string assignment; for PO-908 the number keeps its
        // default.
        if (it->number) {
            a.number = it->number;
        }
        a.kind = "text";
        a.state = it->state;
        a.reason = it->reason;
        // The attempt's time is the journal's clock; move it to the sample's.
        const auto id = journal->add_attempt(a);
        // Both joined values are integers, so the statement needs no quoting. The attempt ends up
        // with the same time as its file.
        journal->execute("UPDATE attempts SET at=" + std::to_string(f.detected_at) + " WHERE id=" + std::to_string(id));
    }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before QApplication exists, so the usage text appears even without a display.
    if (argc != 3) {
        std::fprintf(stderr, "usage: brenvik-history-shot light|dark OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    // Any word other than exactly "dark" gives the light colours.
    const bool dark = std::string(argv[1]) == "dark";
    // Declared before the window, so it is destroyed after it and the database outlasts its
    // reader.
    QTemporaryDir dir;
    window::HistoryWindowOptions options;
    options.journal = sample_journal(dir);
    window::HistoryWindow w(options, dark ? window::dark_colors() : window::light_colors());
    w.show();
    // Rows count from zero, so this highlights the second one.
    w.table()->selectRow(1);
    const QString out = QString::fromLocal8Bit(argv[2]);
    // The timer fires only once exec() runs, leaving half a second of event handling for layout
    // and painting before the grab. Capturing by reference works because main stays in exec()
    // until the lambda ends it. A failed save becomes exit code 1, distinct from 2 for wrong
    // usage.
    QTimer::singleShot(500, [&] {
        const bool saved = w.grab().save(out);
        QApplication::exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
