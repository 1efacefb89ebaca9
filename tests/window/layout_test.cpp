/*
 * Builds the main window from saved settings and checks what it shows: texts and starting states,
 * the masked key, the header's logo or its text fallback, scroll bars and the gaps between
 * widgets. Settings are saved before make_window(), because the tests look at what the window
 * makes of them at its start. Widgets are then found by object name, by text or by style property,
 * and messages are read from the live log. Tests that run several cases in a loop drop the window
 * with window_.reset() before the next case.
 */
#include "tests/window/window_fixture.h"

#include "app/base/program_state.h"

#include "app/base/log.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

namespace brenvik::testing {
namespace {

using window::MainWindow;

// Keeps the menu's order and takes in every action, so comparing the list also catches a moved or
// added entry. A separator would show up as an empty text.
QStringList action_texts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << a->text();
    }
    return texts;
}

// The text a button shows, with Qt's shortcut marks resolved.
QString shown_text(const QPushButton* button) {
    QString text = button->text();
    // Qt draws "&&" as one ampersand and takes a single "&" as a shortcut mark. The pairs are
    // parked as U+0001 first, since removing the marks straight away would delete them too: "Save
    // && Restart" becomes "Save & Restart", not "Save  Restart".
    text.replace("&&", QChar(0x1)).remove('&').replace(QChar(0x1), "&");
    return text;
}

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, window_starts_with_the_titles_texts_and_initial_states) {
    // Saved before the window is made; the footer labels checked further down must show these
    // three values, each behind its caption.
    set_config({"contact_details", "mobile"}, "+911234567890");
    set_config({"contact_details", "website"}, "brenvik.example");
    set_config({"contact_details", "email"}, "help@brenvik.example");
    MainWindow& w = make_window();

    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Brenvik \u2013 v") + QString::fromUtf8(CURRENT_APP_VERSION));
    EXPECT_EQ(w.size(), QSize(1050, 780));
    EXPECT_EQ(child<QFrame>("header")->height(), 80);

    EXPECT_EQ(child<QLabel>("status_lbl")->text(), QString::fromUtf8("Initializing\u2026"));
    EXPECT_EQ(child<QLabel>("status_lbl")->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(child<QLabel>("qr_lbl")->pixmap().isNull());
    EXPECT_FALSE(w.progress_running());
    EXPECT_FALSE(w.spinner_running());

    auto* moon = child<QCheckBox>("theme_btn");
    EXPECT_EQ(moon->text(), QString::fromUtf8("\U0001F319"));
    EXPECT_FALSE(moon->isChecked());

    auto* key = child<QLineEdit>("api_entry");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // The eye is followed by U+FE0F, which asks for its emoji form. It is part of the string, so
    // the button's text must contain it as well.
    EXPECT_EQ(child<QPushButton>("toggle_api_btn")->text(), QString::fromUtf8("\U0001F441\uFE0F"));
    EXPECT_FALSE(w.api_key_visible());

    const std::pair<const char*, const char*> buttons[] = {{"add_folder_btn", "Add Folder"},
                                                           {"remove_folder_btn", "Remove Selected"},
                                                           {"save_btn", "Save & Restart Watcher"},
                                                           {"logout_btn", "Logout"},
                                                           {"restart_btn", "Restart"}};
    // The table holds the texts as the user sees them, hence the comparison through shown_text()
    // and not with the raw button text.
    for (const auto& [name, text] : buttons) {
        EXPECT_EQ(shown_text(child<QPushButton>(name)), text);
    }

    // These captions are looked up by text. findChildren() searches the whole tree, so it does not
    // matter which panel holds a label.
    QStringList labels;
    for (QLabel* l : w.findChildren<QLabel*>()) {
        labels << l->text();
    }
    for (const char* text : {"Watch Directories", "API Key", "Session"}) {
        EXPECT_TRUE(labels.contains(text)) << text;
    }
    EXPECT_EQ(child<QGroupBox>("status_box")->title(), "Status");
    EXPECT_EQ(child<QGroupBox>("settings_box")->title(), "Settings");
    EXPECT_EQ(child<QGroupBox>("log_box")->title(), "Live Log");

    EXPECT_EQ(child<QLabel>("footer_mobile")->text(), "Mobile: +911234567890");
    EXPECT_EQ(child<QLabel>("footer_website")->text(), "Website: brenvik.example");
    EXPECT_EQ(child<QLabel>("footer_email")->text(), "Email: help@brenvik.example");

    const auto menus = w.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "Tools");
    EXPECT_EQ(menus[1]->text(), "Help");
    // Whole lists are compared, so the order and the number of the entries count as well.
    EXPECT_EQ(action_texts(menus[0]->menu()),
              QStringList({"Check WhatsApp Status", "Check for Updates", QString::fromUtf8("History\u2026"),
                           "Start Brenvik at log-in"}));
    EXPECT_EQ(action_texts(menus[1]->menu()), QStringList({"About Brenvik", "Open Logs"}));
}

TEST_F(LayoutTest, entries_show_the_saved_settings_and_the_key_only_masked) {
    set_config({"whatsapp", "api_key"}, "s3cr3t-key");
    set_config({"whatsapp", "session"}, "office");
    set_config({"directory", "watch_directories"}, "C:\\exports;D:\\more");
    make_window();

    auto* key = child<QLineEdit>("api_entry");
    EXPECT_EQ(key->text(), "s3cr3t-key");
    // displayText() is what the field draws, text() what it holds. The key has 10 characters, so
    // 10 asterisks are due, and not the bullet that many styles use for passwords.
    EXPECT_EQ(key->displayText(), QString(10, '*'));
    EXPECT_EQ(child<QLineEdit>("sess_entry")->text(), "office");

    const auto lines = live_log();
    EXPECT_TRUE(live_log_has("Config loaded - Watch Directory: 'C:\\exports;D:\\more'"));
    EXPECT_TRUE(live_log_has("Config loaded - API Key: '**********' (masked)"));
    EXPECT_TRUE(live_log_has("Config loaded - Session: 'office'"));
    // Looks through every line for the first part of the key, so a message that gives away only a
    // piece of it fails too.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
}

TEST_F(LayoutTest, masked_key_has_one_star_per_character) {
    struct Case {
        const char* key;
        const char* logged;
    };
    // Characters are counted, not storage units: the second key has 4 characters but takes 8 bytes
    // in UTF-8 and 5 units in UTF-16. The empty key leaves just the two quotes.
    for (const Case& c : {Case{"", "Config loaded - API Key: '' (masked)"},
                          Case{"k\u00e9y\U0001F511", "Config loaded - API Key: '****' (masked)"}}) {
        set_config({"whatsapp", "api_key"}, c.key);
        make_window();
        EXPECT_TRUE(live_log_has(c.logged)) << c.logged;
        // Ends this window so that the next pass builds a new one from its own key.
        window_.reset();
    }
}

// A logo setting that yields no picture, and whether the live log must report that as an error.
struct TextHeaderCase {
    const char* name;
    const char* logo_path;
    bool error_logged;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base next to the one WindowTest has.
class TextHeader : public WindowTest, public ::testing::WithParamInterface<TextHeaderCase> {};

TEST_P(TextHeader, shows_the_product_name_in_the_title_font) {
    set_config({"gui", "logo_path"}, GetParam().logo_path);
    MainWindow& w = make_window();
    auto* header = child<QLabel>("logo_lbl");
    EXPECT_EQ(header->text(), "Brenvik");
    EXPECT_TRUE(header->pixmap().isNull());
    // Qt applies a style sheet's font when the widget is polished, which otherwise may wait until
    // it is shown. Without this call font() could still return the default.
    header->ensurePolished();
    EXPECT_EQ(header->font().pointSize(), 24);
    EXPECT_EQ(header->font().family(), window::theme_fonts().title_family);
    EXPECT_FALSE(w.pil_logo_image().has_value());

    int errors = 0;
    for (const auto& line : live_log()) {
        // rfind() with position 0 can match only at the start of the line, so this is a prefix
        // test; its result adds 0 or 1.
        errors += line.rfind("Error loading logo for GUI and tray: ", 0) == 0;
    }
    // Exactly one message is due for a failed logo: none would hide the failure, two would report
    // it twice.
    EXPECT_EQ(errors, GetParam().error_logged ? 1 : 0);
}

// The values that start as a data URI must log an error, while the empty value and the plain path
// fall back to the text silently. The last argument makes each case's name part of the test name,
// where only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(
    Values, TextHeader,
    ::testing::Values(TextHeaderCase{"empty", "", false}, TextHeaderCase{"plain_path", "C:\\logo.png", false},
                      TextHeaderCase{"broken_payload", "data:image/png;base64,bm90IGFuIGltYWdl", true},
                      TextHeaderCase{"no_payload", "data:image/png;base64,", true}),
    [](const auto& info) { return std::string(info.param.name); });

class LogoHeader : public WindowTest, public ::testing::WithParamInterface<QSize> {};

// The proportions of the source are not kept: a 10 by 10 logo is stretched to 200 by 60 like the
// others.
TEST_P(LogoHeader, logo_of_any_size_is_shown_at_200_by_60_and_becomes_the_icon) {
    QImage logo(GetParam(), QImage::Format_RGB32);
    logo.fill(QColor("#336699"));
    set_config({"gui", "logo_path"}, "data:image/png;base64," + png_base64(logo));
    MainWindow& w = make_window();

    auto* header = child<QLabel>("logo_lbl");
    ASSERT_FALSE(header->pixmap().isNull());
    EXPECT_EQ(header->pixmap().size(), QSize(200, 60));
    ASSERT_TRUE(w.pil_logo_image().has_value());
    EXPECT_EQ(w.pil_logo_image()->size(), QSize(200, 60));
    // The middle of the 200 by 60 picture. A flat colour must come through the scaling unchanged.
    EXPECT_EQ(w.pil_logo_image()->pixel(100, 30), QColor("#336699").rgb());
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    for (const auto& line : live_log()) {
        EXPECT_EQ(line.rfind("Error loading logo", 0), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogoHeader, ::testing::Values(QSize(547, 121), QSize(10, 10), QSize(1200, 40)));

TEST_F(LayoutTest, logo_payload_stops_at_a_second_comma_and_skips_stray_characters) {
    QImage logo(50, 20, QImage::Format_RGB32);
    logo.fill(Qt::red);
    std::string b64 = png_base64(logo);
    // Puts a line break, a space and a tab inside the payload; the decoder has to step over them
    // and carry on.
    b64.insert(10, "\n \t");
    // The letters after the second comma are valid base64 characters themselves, so skipping the
    // comma as a stray character would not do: the payload has to end there.
    set_config({"gui", "logo_path"}, "data:image/png;base64," + b64 + ",trailing junk");
    MainWindow& w = make_window();
    ASSERT_TRUE(w.pil_logo_image().has_value());
    EXPECT_EQ(w.pil_logo_image()->size(), QSize(200, 60));
}

// The separate scroll bar beside a scroll area (the folder list, the live log).
QScrollBar* bar_beside(QWidget* area) {
    // Only direct children of the parent are searched, because the area has scroll bars of its own
    // further down the tree. The style property then picks the right one. If there is none, the
    // test is marked as failed and the caller gets null.
    for (QScrollBar* bar : area->parentWidget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly)) {
        if (bar->property(window::kStyleProperty).toString() == "Vertical.TScrollbar") {
            return bar;
        }
    }
    ADD_FAILURE() << "no scroll bar beside " << area->objectName().toStdString();
    return nullptr;
}

TEST_F(LayoutTest, scroll_bars_follow_their_areas_range_from_the_first_paint) {
    struct Case {
        const char* name;
        const char* folders;
        const char* area;
        bool scrolls;
        int log_lines = -1;  // the live log holds this many lines (-1: as the start leaves it)
    };
    // Folders are separated by semicolons. Both areas appear with content that fits, where the
    // bar's maximum must be 0, and with content that overflows, where it must be above 0.
    const Case cases[] = {
        {"empty folder list", "", "dir_listbox", false},
        {"short folder list", "C:\\a;C:\\b", "dir_listbox", false},
        {"long folder list", "1;2;3;4;5;6;7;8;9;10;11;12;13;14", "dir_listbox", true},
        {"empty live log", "", "log_text", false, 0},
        {"long live log", "", "log_text", true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_config({"directory", "watch_directories"}, c.folders);
        make_window();
        // Lets pending layout and range updates run before any geometry is read.
        QApplication::processEvents();
        if (c.log_lines >= 0) {
            // The start's own lines are in at once; the case sets its own.
            child<QPlainTextEdit>("log_text")->clear();
            for (int i = 0; i < c.log_lines; ++i) {
                window_->append_log("line " + std::to_string(i));
            }
            // The new lines change the range again, so the events have to run once more.
            QApplication::processEvents();
        }
        auto* area = child<QAbstractScrollArea>(c.area);
        QScrollBar* bar = bar_beside(area);
        // Fatal, unlike the checks below, because the bar is dereferenced next.
        ASSERT_NE(bar, nullptr);
        // The area's own bar, which holds the true range; the separate bar must mirror it in both
        // directions.
        QScrollBar* inner = area->verticalScrollBar();
        EXPECT_EQ(bar->minimum(), inner->minimum());
        EXPECT_EQ(bar->maximum(), inner->maximum());
        EXPECT_EQ(bar->pageStep(), inner->pageStep());
        // Null for the folder list, in which case the failure message gives only the height.
        const auto* text = qobject_cast<QPlainTextEdit*>(area);
        EXPECT_EQ(bar->maximum() > 0, c.scrolls)
            << "height " << area->height() << (text ? ", lines:\n" + text->toPlainText().toStdString() : "");
        // Moving the bar moves the area, and nothing moves without a range.
        bar->setValue(bar->maximum());
        // Without a range the maximum is 0, so both bars simply have to stay at 0.
        EXPECT_EQ(inner->value(), inner->maximum());
        EXPECT_EQ(bar->value(), inner->value());
        window_.reset();
    }
}

// The gaps between neighbours follow the spacing of each placement: the sum of
// the two spacings that meet, since grid cells and stack items have none.
TEST_F(LayoutTest, neighbours_keep_the_spacing_of_their_placement) {
    MainWindow& w = make_window();
    // The layouts must have placed the widgets before their positions are measured.
    QApplication::processEvents();
    auto find_label = [&](const char* text) -> QWidget* {
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (l->text() == text) {
                return l;
            }
        }
        ADD_FAILURE() << text;
        return nullptr;
    };
    auto* settings = child<QWidget>("settings_box");
    auto* status_box = child<QWidget>("status_box");
    auto* log_box = child<QWidget>("log_box");
    // Widgets in different containers have positions relative to different parents. Mapping them
    // to a shared ancestor makes them comparable; mapTo() requires that the ancestor really is
    // one.
    auto rect_in = [](QWidget* widget, QWidget* ancestor) {
        return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
    };
    // The containers are measured here, not the list and the button inside them, since the gaps
    // above and below belong to the container as a whole.
    auto* folders = child<QWidget>("dir_listbox")->parentWidget();
    auto* buttons = child<QWidget>("add_folder_btn")->parentWidget();
    const QRect watch_label = rect_in(find_label("Watch Directories"), settings);
    const QRect folder_list = rect_in(folders, settings);
    const QRect button_row = rect_in(buttons, settings);
    const QRect key_label = rect_in(find_label("API Key"), settings);
    const QRect key = rect_in(child<QWidget>("api_entry"), settings);
    const QRect eye = rect_in(child<QWidget>("toggle_api_btn"), settings);
    const QRect session = rect_in(child<QWidget>("sess_entry"), settings);
    const QRect save = rect_in(child<QWidget>("save_btn"), settings);
    const QRect logout = rect_in(child<QWidget>("logout_btn"), settings);
    const QRect restart = rect_in(child<QWidget>("restart_btn"), settings);
    const QRect add = rect_in(child<QWidget>("add_folder_btn"), settings);
    const QRect remove = rect_in(child<QWidget>("remove_folder_btn"), settings);

    // One measured distance and its due value, written as the sum of the two spacings that meet.
    // If the upper widget's last row is 29 and the lower one starts at row 37, then 37 - 29 - 1 =
    // 7 rows are free, which is 5 + 2. Edges that must line up are plain differences with 0
    // expected.
    struct Gap {
        const char* between;
        int actual;
        int expected;
    };
    // QRect::right() and bottom() are the last pixel inside.
    const Gap gaps[] = {
        {"watch label / folder list", folder_list.top() - watch_label.bottom() - 1, 5 + 2},
        {"folder list / button row", button_row.top() - folder_list.bottom() - 1, 2 + 10},
        {"button row / key label", key_label.top() - button_row.bottom() - 1, 10 + 15},
        {"key label / key entry", key.top() - key_label.bottom() - 1, 5 + 2},
        {"session / save", save.top() - session.bottom() - 1, 2 + 25},
        {"save / logout", logout.top() - save.bottom() - 1, 5 + 5},
        {"logout / restart", restart.left() - logout.right() - 1, 5 + 5},
        {"add / remove", remove.left() - add.right() - 1, 5 + 5},
        {"left edges: session / add", session.left() - add.left(), 0},
        {"left edges: session / list", session.left() - folder_list.left(), 0},
        {"left edges: session / save", session.left() - save.left(), 0},
        {"left edges: session / logout", session.left() - logout.left(), 0},
        {"left edges: session / key", session.left() - key.left(), 0},
        {"left edges: session / labels", session.left() - key_label.left(), 0},
        {"right edges: session / save", session.right() - save.right(), 0},
        {"right edges: session / restart", session.right() - restart.right(), 0},
        {"right edges: session / eye", session.right() - eye.right(), 0},
        {"right edges: session / remove", session.right() - remove.right(), 0},
        {"right edges: session / list", session.right() - folder_list.right(), 0},
    };
    // Non-fatal checks, so a single run reports every gap that is off.
    for (const Gap& g : gaps) {
        EXPECT_EQ(g.actual, g.expected) << g.between;
    }
    // The key entry takes the width its column leaves, 5 short of it.
    EXPECT_GE(eye.left() - key.right() - 1, 5);

    // Status panel: the line with 10 around it, the QR label across, the bar with 20.
    const QRect line = rect_in(child<QWidget>("status_lbl"), status_box);
    const QRect qr = rect_in(child<QWidget>("qr_lbl"), status_box);
    const QRect bar = rect_in(child<QWidget>("progress"), status_box);
    // The QR label spans the panel, so its edges serve as the reference for the side spacing of
    // the line and the bar.
    EXPECT_EQ(line.left() - qr.left(), 10);
    EXPECT_EQ(qr.right() - line.right(), 10);
    EXPECT_EQ(bar.left() - qr.left(), 20);
    EXPECT_EQ(qr.top() - line.bottom() - 1, 10 + 10);
    EXPECT_EQ(bar.top() - qr.bottom() - 1, 10 + 20);

    // Live log: 15 around the text, its scroll bar 15 from the box's edge.
    const QRect text = rect_in(child<QWidget>("log_text"), log_box);
    QWidget* log_bar = nullptr;
    // This searches all descendants of the box, so the text area's own bars turn up as well; the
    // style property tells the separate bar from them.
    for (QScrollBar* b : log_box->findChildren<QScrollBar*>()) {
        if (b->property(window::kStyleProperty).toString() == "Vertical.TScrollbar") {
            log_bar = b;
        }
    }
    ASSERT_NE(log_bar, nullptr);
    const QRect scroll = rect_in(log_bar, log_box);
    EXPECT_EQ(scroll.left() - text.right() - 1, 15 + 0);
    // Equal top and bottom mean the bar is exactly as tall as the text beside it.
    EXPECT_EQ(scroll.top(), text.top());
    EXPECT_EQ(scroll.bottom(), text.bottom());

    // Header: 25 from each side, the logo left and the moon right.
    auto* header = child<QWidget>("header");
    EXPECT_EQ(rect_in(child<QWidget>("logo_lbl"), header).left(), 25);
    // width() - 1 is the last column inside the header. With a width of 1050 and a button ending
    // at column 1024, 1049 - 1024 leaves 25.
    EXPECT_EQ(header->width() - 1 - rect_in(child<QWidget>("theme_btn"), header).right(), 25);

    // Status panel and settings panel side by side, 10 + 10 apart; the
    // status panel the wider one.
    const QRect status_in_body = rect_in(status_box, child<QWidget>("body"));
    const QRect settings_in_body = rect_in(settings, child<QWidget>("body"));
    EXPECT_EQ(settings_in_body.left() - status_in_body.right() - 1, 10 + 10);
    EXPECT_EQ(status_in_body.left(), 10 + 10);
    EXPECT_GT(status_in_body.width(), settings_in_body.width());

    // Footer: the three labels start at the left of equal thirds.
    auto* footer = child<QWidget>("footer");
    // Takes off 10 on each side before dividing. For a width of 1050 this is 1030 / 3 = 343, which
    // puts the second label at 353 and the third at 696. The integer division drops a fraction,
    // hence the tolerance of 1 below.
    const int third = (footer->width() - 20) / 3;
    EXPECT_EQ(rect_in(child<QWidget>("footer_mobile"), footer).left(), 10);
    EXPECT_NEAR(rect_in(child<QWidget>("footer_website"), footer).left(), 10 + third, 1);
    EXPECT_NEAR(rect_in(child<QWidget>("footer_email"), footer).left(), 10 + 2 * third, 1);
    EXPECT_EQ(rect_in(child<QWidget>("footer_mobile"), footer).top(), 25);
}

}  // namespace
}  // namespace brenvik::testing
