// What a spinner step costs the shown window: it repaints the status line and
// nothing behind it, and what it leaves on screen is what a full repaint
// draws.
#include "tests/window/window_fixture.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>

namespace brenvik::testing {
namespace {

using window::MainWindow;

// Records where in the window each of its widgets paints.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->window() == window_) {
                const QRect rect = static_cast<QPaintEvent*>(event)->rect();
                painted[widget] += QRect(widget->mapTo(window_, rect.topLeft()), rect.size());
            }
        }
        return false;
    }

    QHash<QWidget*, QRegion> painted;

private:
    QWidget* window_;
};

class IdlePaintTest : public WindowTest {
protected:
    MainWindow& shown_connected_window(bool dark) {
        MainWindow& w = make_window();
        if (dark) {
            w.toggle_theme();
        }
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.update_ui("working");
        settle();
        return w;
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    // Waits for the spinner to show a text other than the current one.
    void next_step(QLabel* line) {
        const QString before = line->text();
        EXPECT_TRUE(QTest::qWaitFor([&] { return line->text() != before; }, 2000));
        settle();
    }

    // The line as the window's buffer holds it, once the last step is painted.
    QImage line_on_screen(MainWindow& w, QLabel* line) {
        const QRect where(line->mapTo(&w, QPoint(0, 0)), line->size());
        QImage shown;
        // Between two polls no event runs, so both pictures show one text; a
        // poll that falls between a step and its paint tries again.
        const bool same = QTest::qWaitFor(
            [&] {
                shown = on_screen(w).copy(where);
                return shown == w.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(where);
            },
            2000);
        EXPECT_TRUE(same) << line->text().toStdString();
        return shown;
    }

    // What the window shows now, as the platform's backing store holds it.
    static QImage on_screen(QWidget& w) {
        return QGuiApplication::primaryScreen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(IdlePaintTest, a_spinner_step_paints_the_status_line_and_nothing_behind_it) {
    MainWindow& w = shown_connected_window(false);
    auto* line = child<QLabel>("status_lbl");
    PaintCounter counter(&w);
    for (int step = 0; step < 4; ++step) {
        next_step(line);
    }
    ASSERT_TRUE(counter.painted.contains(line));
    const QRect where(line->mapTo(&w, QPoint(0, 0)), line->size());
    // Other parts may paint for their own reasons (the live log takes lines).
    for (auto it = counter.painted.cbegin(); it != counter.painted.cend(); ++it) {
        if (it.key() != line) {
            EXPECT_FALSE(it.value().intersects(where))
                << "painted behind the line: " << it.key()->metaObject()->className() << " "
                << it.key()->objectName().toStdString();
        }
    }
}

TEST_F(IdlePaintTest, after_spinner_steps_the_line_looks_as_a_full_repaint_draws_it) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        MainWindow& w = shown_connected_window(dark);
        auto* line = child<QLabel>("status_lbl");
        for (int step = 0; step < 5; ++step) {
            next_step(line);
            const QImage shown = line_on_screen(w, line);
            // The padding around the text shows the status style's background.
            EXPECT_EQ(shown.pixelColor(2, 2), QColor(w.colors().header_bg)) << "step " << step;
        }
        window_.reset();
    }
}

TEST_F(IdlePaintTest, a_text_shown_again_looks_as_it_did_the_first_time) {
    MainWindow& w = shown_connected_window(false);
    auto* line = child<QLabel>("status_lbl");
    QHash<QString, QImage> first;
    // Three turns of the spinner: the first paints each text, the later ones
    // show it again.
    for (int step = 0; step < 12; ++step) {
        next_step(line);
        const QImage shown = line_on_screen(w, line);
        const QString text = line->text();
        if (!first.contains(text)) {
            first.insert(text, shown);
        } else {
            EXPECT_EQ(shown, first.value(text)) << "step " << step << ": " << text.toStdString();
        }
    }
    EXPECT_EQ(first.size(), 4);

    // A new theme: the kept pictures of the old one are not shown.
    w.toggle_theme();
    for (int step = 0; step < 5; ++step) {
        next_step(line);
        const QImage shown = line_on_screen(w, line);
        EXPECT_EQ(shown.pixelColor(2, 2), QColor(w.colors().header_bg)) << "step " << step;
        EXPECT_NE(shown, first.value(line->text())) << "step " << step;
    }
}

}  // namespace
}  // namespace brenvik::testing
