// A FIFO named as the journal, or a link to one, with the window shown: the
// status panel's count and the History window refuse it without opening it,
// the window goes on handling events, and quitting ends the loop.
#include "app/window/history_window.h"
#include "tests/support/linux/fifo_watch.h"
#include "tests/window/window_fixture.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

// Runs the main window twice against a journal path that is a FIFO, first directly and then
// through a symbolic link, inside a real event loop. A polling timer plays the user: it works the
// status queue, opens the History window, reads its note and quits once the refusal shows. A watch
// on the FIFO counts readers, so an open that could have blocked shows up afterwards.
class HistoryFifoTest : public testing::WindowTest {};

TEST_F(HistoryFifoTest, a_fifo_journal_never_stops_the_window_and_quitting_works) {
    struct Case {
        const char* name;
        bool through_link;
    };
    for (const Case c : {Case{"a FIFO named as the journal", false}, Case{"a link to a FIFO", true}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir elsewhere;
        // The first name has 27 characters and gives a.sqlite3, the second has 16 and gives
        // b.sqlite3, so the two cases use different paths.
        const fs::path journal = data_.config_dir() / (std::string(c.name).size() % 2 ? "a.sqlite3" : "b.sqlite3");
        const fs::path fifo = c.through_link ? elsewhere / "pipe" : journal;
        testing::FifoWatch watch(fifo);
        if (c.through_link) {
            fs::create_symlink(fifo, journal);
        }
        auto opts = options();
        opts.history_journal = journal;
        window::MainWindow& w = make_window(opts);
        w.show();

        QString note;
        int ticks = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ++ticks;
            w.process_status_queue();
            if (!w.history_window()) {
                w.open_history();
            }
            note = w.history_window()->findChild<QLabel*>("history_note")->text();
            // Four ticks at the least, so the status queue is worked several times before
            // quitting.
            if (note.contains("not a regular file") && ticks > 3) {
                w.quit_app();
            }
        });
        poll.start(5);
        QTimer limit;
        limit.setSingleShot(true);
        // A loop that turns but does not quit ends here with 99, which fails the check for 0.
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(10000);
        EXPECT_EQ(QApplication::exec(), 0) << note.toStdString();
        EXPECT_TRUE(note.startsWith("The history cannot be read: ")) << note.toStdString();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(w.failed_today_text().isEmpty());
        EXPECT_EQ(watch.readers(), 0) << "something opened the FIFO and would have waited there";
        window_.reset();
    }
}

}  // namespace
}  // namespace brenvik
