// The box a second instance shows, inspected in-process under offscreen.
#include "app/shell/startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace brenvik {
namespace {

// Values copied out of the box while it is open, since they are compared only after give_way has
// returned. `found` tells an unseen box from one with empty texts.
struct SeenBox {
    bool found = false;
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QStringList other_visible_windows;
};

TEST(GiveWay, warning_box_titled_brenvik_is_the_only_window_and_ok_ends_with_status_0) {
    int argc = 1;
    char name[] = "brenvik";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    SeenBox seen;
    // A std::function rather than plain auto, so that the lambda can name itself and try again
    // every 10 ms until a message box is modal. It captures locals by reference, which holds
    // because it runs inside give_way.
    std::function<void()> probe = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, probe);
            return;
        }
        seen.found = true;
        seen.title = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget != box) {
                seen.other_visible_windows << widget->metaObject()->className();
            }
        }
        // Comes last, as the click ends the box that the lines above read from.
        box->button(QMessageBox::Ok)->click();
    };
    // Must be armed before give_way, which blocks until the box is answered; the timer fires
    // within the box's own event loop.
    QTimer::singleShot(0, probe);
    // A box that never appears must not hang the test.
    QTimer::singleShot(10000, [] {
        // The probe accepts only a QMessageBox, so any other modal widget would keep it polling.
        // Closing that widget lets give_way go on, and `found` then fails the test.
        if (auto* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });

    EXPECT_EQ(give_way(app), 0);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "Brenvik");
    EXPECT_EQ(seen.text, "Brenvik is already running.");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(seen.other_visible_windows.isEmpty()) << seen.other_visible_windows.join(", ").toStdString();
}

}  // namespace
}  // namespace brenvik
