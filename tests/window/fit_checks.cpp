/*
 * Measures whether the main window still fits its screen after each status change.
 * expect_every_status_fits feeds the messages from all_statuses to update_ui one by one, lets the
 * caller's settle finish the layout, compares size and frame, and hands the window to
 * expect_reachable, which looks the controls up by object name and compares them in screen
 * coordinates. journal_with_failures is used earlier: its file goes into the window's options, so
 * that the line about failures takes up room during the measuring.
 */
#include "tests/window/fit_checks.h"

#include "app/history/journal.h"
#include "app/window/qr_label.h"
#include "tests/window/window_fixture.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace brenvik::testing {

namespace {

// Object names as findChild() looks them up; a renamed control fails the check. The
// failed-messages line is left out because it may rightly be hidden.
const char* const kControls[] = {
    "logo_lbl",       "theme_btn",         "status_lbl", "qr_lbl",         "progress",       "dir_listbox",
    "add_folder_btn", "remove_folder_btn", "api_entry",  "toggle_api_btn", "sess_entry",     "save_btn",
    "logout_btn",     "restart_btn",       "log_text",   "footer_mobile",  "footer_website", "footer_email"};

// A widget's own geometry is relative to its parent. Screen coordinates let widgets at different
// depths, and the free area, be compared directly.
QRect on_screen(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

}  // namespace

std::vector<FitStatus> all_statuses() {
    // A checkerboard stands in for a pairing code.
    QImage code(210, 210, QImage::Format_RGB32);
    code.fill(Qt::white);
    for (int y = 0; y < 210; ++y) {
        for (int x = 0; x < 210; ++x) {
            // Squares of 30 pixels, seven each way: (0, 0) gives 0 + 0 and is black, (30, 0) gives
            // 1 + 0 and stays white.
            if ((x / 30 + y / 30) % 2 == 0) {
                code.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }
    // The entry without a message comes first, as the window can be measured as built only before
    // a status has been shown.
    return {{"initial", std::nullopt},
            {"connecting", SessionState::connecting()},
            {"failed", SessionState::failed()},
            {"scan", SessionState::qr_missing()},
            {"working", SessionState::working()},
            {"qr", SessionState::pairing(code)},
            {"broken qr", SessionState::pairing(QImage())}};
}

std::filesystem::path journal_with_failures(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "history.sqlite3";
    auto journal = history::Journal::open(file).journal;
    for (const char* party : {"Asha", "Ravi"}) {
        history::FileEntry f;
        // The current time makes the failures count as today's, which is what brings the line up.
        f.detected_at = history::system_now_ms();
        f.path = (folder / (std::string(party) + ".xml")).string();
        f.size = 1;
        f.content_hash = party;
        f.voucher = "invoice";
        f.party = party;
        f.trn_no = std::string("INV-") + party;
        history::AttemptEntry a;
        // The file is added first, because the attempt refers to it by the id that add_file()
        // returns.
        a.file_id = journal->add_file(f);
        a.number = "9876543210";
        a.kind = "text";
        a.state = history::SendState::failed;
        a.reason = "refused";
        a.http_status = 500;
        journal->add_attempt(a);
    }
    return file;
}

void expect_reachable(window::MainWindow& w, const QRect& room) {
    for (const char* name : kControls) {
        SCOPED_TRACE(name);
        auto* control = w.findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible());
        const QRect global = on_screen(control);
        // Goes up through all ancestors, since a control that fits its parent is still cut when
        // the parent itself sticks out further up.
        for (QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget()) {
            EXPECT_TRUE(on_screen(outer).contains(global)) << "cut off by " << outer->objectName().toStdString();
        }
        EXPECT_TRUE(room.contains(global)) << "off the screen's free area";
        // These two have rules of their own below: the drawn code's least side, and room for two
        // lines of text.
        if (std::string(name) != "qr_lbl" && std::string(name) != "log_text") {
            // The least height a layout gives it (the progress bar is held at 6).
            const int least = std::min(control->minimumSizeHint().height(), control->maximumHeight());
            EXPECT_GE(control->height(), least);
        }
    }
    auto* line = w.findChild<QLabel*>("status_lbl");
    // The label wraps, so the height it needs depends on the width it has now.
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "status line cut";
    auto* log_text = w.findChild<QWidget*>("log_text");
    EXPECT_GE(log_text->height(), 2 * QFontMetrics(log_text->font()).lineSpacing());
    if (auto* failed = w.findChild<QLabel*>("history_lbl"); failed && failed->isVisible()) {
        EXPECT_TRUE(room.contains(on_screen(failed))) << "failed-today line off the free area";
        EXPECT_GE(failed->height(), failed->minimumSizeHint().height()) << "failed-today line cut";
    }
    if (!w.qr_image()) {
        return;
    }
    auto* qr = w.findChild<window::QrLabel*>("qr_lbl");
    ASSERT_NE(qr, nullptr);
    // The pixmap keeps its full size on a small screen; only the drawn rectangle may shrink, down
    // to kLeastSide.
    EXPECT_EQ(qr->pixmap().size(), QSize(350, 350)) << "the label holds the code as made";
    const QRect drawn = qr->drawn_rect();
    EXPECT_TRUE(qr->rect().contains(drawn)) << "code cut";
    EXPECT_EQ(drawn.width(), drawn.height());
    EXPECT_GE(drawn.height(), window::QrLabel::kLeastSide);
    EXPECT_LE(drawn.height(), 350);
}

void expect_every_status_fits(window::MainWindow& w, const QRect& room, const std::function<void()>& settle) {
    // Taken once before the first status, so that small changes from one status to the next cannot
    // add up unseen.
    const QSize size = w.size();
    for (const FitStatus& status : all_statuses()) {
        SCOPED_TRACE(status.name);
        if (status.message) {
            w.update_ui(*status.message);
        }
        // Layout changes arrive as events; measuring before they have run would see the previous
        // status.
        settle();
        EXPECT_EQ(w.size(), size) << "the window changed its size";
        EXPECT_TRUE(room.contains(w.frameGeometry()))
            << "frame " << w.frameGeometry().y() << "+" << w.frameGeometry().height() << " outside " << room.y() << "+"
            << room.height();
        expect_reachable(w, room);
    }
}

}  // namespace brenvik::testing
