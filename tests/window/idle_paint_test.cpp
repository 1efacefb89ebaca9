// What a spinner step costs the shown window: it repaints the status line and
// nothing behind it, and what it leaves on screen is what a full repaint
// draws.
#include "app/window/status_label.h"
#include "tests/window/window_fixture.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <functional>
#include <string>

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
        w.update_ui(SessionState::working());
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

// A status line and a plain label of the same make-up, one above the other
// in a shown window under a style sheet.
TEST(StatusLinePictures, the_line_looks_as_a_plain_label_through_texts_shown_again_and_changes) {
    test_app();
    QWidget window;
    window.setStyleSheet("QLabel { background-color: #FAFAF0; color: #202030; padding: 10px; font: bold 16pt; }");
    auto* line = new window::StatusLabel(&window);
    auto* plain = new QLabel(&window);
    for (QLabel* l : {static_cast<QLabel*>(line), plain}) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
    }
    line->setGeometry(0, 0, 500, 90);
    plain->setGeometry(0, 100, 500, 90);
    window.resize(500, 190);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto same_on_screen = [&](const std::string& when) {
        // Lets the pending paints and the making of pictures run, then paints
        // both again: the line from its picture where it has one.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        line->repaint();
        plain->repaint();
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
        EXPECT_EQ(shown.copy(line->geometry()), shown.copy(plain->geometry())) << when;
    };
    const QString spinner = " You are connected to WhatsApp and the file watcher is active.";
    const std::pair<const char*, std::function<void(QLabel&)>> steps[] = {
        {"first text", [&](QLabel& l) { l.setText("|" + spinner); }},
        {"second text", [&](QLabel& l) { l.setText("/" + spinner); }},
        {"first text again", [&](QLabel& l) { l.setText("|" + spinner); }},
        {"second text again", [&](QLabel& l) { l.setText("/" + spinner); }},
        {"disabled", [](QLabel& l) { l.setEnabled(false); }},
        {"enabled", [](QLabel& l) { l.setEnabled(true); }},
        {"other colours", [](QLabel& l) { l.setStyleSheet("color: #C00000; background-color: #101010;"); }},
        {"first text in other colours", [&](QLabel& l) { l.setText("|" + spinner); }},
        {"left aligned", [](QLabel& l) { l.setAlignment(Qt::AlignLeft | Qt::AlignTop); }},
        {"bigger font", [](QLabel& l) { l.setStyleSheet("color: #C00000; background-color: #101010; font: 22pt;"); }},
        {"second text in the bigger font", [&](QLabel& l) { l.setText("/" + spinner); }},
    };
    for (const auto& [name, change] : steps) {
        change(*line);
        change(*plain);
        same_on_screen(name);
    }
}

}  // namespace
}  // namespace brenvik::testing
