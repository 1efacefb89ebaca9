/*
 * Checks the look of the main window by what it draws and by its palettes, in the light and the
 * dark theme. The helpers grab a widget into an image and sample, count or compare its pixels; the
 * probes in role_probes() tie each colour role to a place in the window. Exact pixels are used for
 * surfaces, and mostly the palette for text, because smoothed glyph edges mix the colours. The
 * font tests look for the families installed on the machine running them, so they need no
 * particular font.
 */
#include "tests/window/window_fixture.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QSysInfo>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace brenvik::testing {
namespace {

using window::MainWindow;

// The colour drawn at the middle of the widget's left edge area.
QColor drawn(QWidget* widget, QPoint at = {4, -1}) {
    // The style sheet has to be applied before the grab, or a widget not yet shown could be drawn
    // in its unstyled colours.
    widget->ensurePolished();
    const QImage image = widget->grab().toImage();
    // A negative y stands for the middle row, which is not known before the image exists: a widget
    // 30 pixels high is sampled at y = 15. The point is a copy, so the caller's value is
    // unchanged.
    if (at.y() < 0) {
        at.setY(image.height() / 2);
    }
    return image.pixelColor(at);
}

// The colour that covers most of the widget: its background, wherever the
// font puts its text (a tall glyph can reach the label's corner).
QColor background_drawn(QWidget* widget) {
    widget->ensurePolished();
    const QImage image = widget->grab().toImage();
    // Counts how often each colour occurs. The map is sorted by colour value, so between two
    // equally frequent colours the smaller value wins, and the result is the same on each run.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // A widget without any area gives no counts; an invalid QColor then matches no expected colour
    // name.
    return most == counts.end() ? QColor() : QColor::fromRgba(most->first);
}

// The pointer over the button, as the platform would report it.
QColor drawn_hovered(QPushButton* button) {
    // The pointer is parked on the footer first. Were it already over the button, the move below
    // would bring no enter event and the hover style might not appear.
    QTest::mouseMove(button->window()->findChild<QWidget*>("footer"), QPoint(5, 5));
    QTest::qWait(20);
    QTest::mouseMove(button, QPoint(5, 5));
    QTest::qWait(20);
    const QColor color = drawn(button, {3, 3});
    // Moved away again, so that samples taken later show the button in its normal colour.
    QTest::mouseMove(button->window()->findChild<QWidget*>("footer"), QPoint(5, 5));
    QTest::qWait(20);
    return color;
}

// Written in lower case because QColor::name() returns "#rrggbb" in lower case and the strings are
// compared as they are.
struct ThemeColours {
    const char* bg;
    const char* button;
    const char* button_hover;
    const char* entry_bg;
    const char* entry_fg;
};

constexpr ThemeColours kLight{"#f5f5f7", "#007aff", "#0066d6", "#ffffff", "#1d1d1f"};
constexpr ThemeColours kDark{"#121212", "#2a82da", "#3292f2", "#252525", "#ffffff"};

class ThemeTest : public WindowTest {
protected:
    // Reads the theme from the flag, the toggle and the drawn parts alike, since a switch that
    // misses one of them would leave the window in mixed colours.
    void expect_theme(const ThemeColours& t, bool dark) {
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(window_->dark_mode(), dark);
        EXPECT_EQ(child<QCheckBox>("theme_btn")->isChecked(), dark);
        EXPECT_EQ(drawn(child<QFrame>("body")).name(), t.bg);
        auto* save = child<QPushButton>("save_btn");
        // Near the corner, clear of the button's text, which is centred.
        EXPECT_EQ(drawn(save, {3, 3}).name(), t.button);
        EXPECT_EQ(drawn_hovered(save).name(), t.button_hover);
        auto* list = child<QListWidget>("dir_listbox");
        // The list and the log are scroll areas: their contents are painted by the viewport, so
        // that is the widget to sample.
        EXPECT_EQ(drawn(list->viewport()).name(), t.entry_bg);
        EXPECT_EQ(list->palette().color(QPalette::Text).name(), t.entry_fg);
        auto* log = child<QPlainTextEdit>("log_text");
        EXPECT_EQ(drawn(log->viewport()).name(), t.entry_bg);
        EXPECT_EQ(log->palette().color(QPalette::Text).name(), t.entry_fg);
        // The bar's height is checked with both themes, as it comes with the styling and must not
        // change with the colours.
        EXPECT_EQ(child<QProgressBar>("progress")->height(), 6);
    }
};

TEST_F(ThemeTest, toggle_switches_to_dark_and_back_to_light) {
    set_config({"directory", "watch_directories"}, "C:\\a");
    make_window();
    expect_theme(kLight, false);

    // click() goes through the toggle's own signal as a user's click does, so its connection to
    // the window is tested too.
    child<QCheckBox>("theme_btn")->click();
    expect_theme(kDark, true);

    child<QCheckBox>("theme_btn")->click();
    expect_theme(kLight, false);
}

// The window is built light and then switched. Menus and logo label must still have the light
// values, while the frame behind the label turns dark.
TEST_F(ThemeTest, menus_and_header_label_keep_their_creation_colours_in_the_dark) {
    MainWindow& w = make_window();
    w.toggle_theme();
    ASSERT_TRUE(w.dark_mode());
    for (const char* name : {"tools_menu", "help_menu"}) {
        auto* menu = child<QMenu>(name);
        // The menus have not been opened, so nothing has applied their style yet.
        menu->ensurePolished();
        EXPECT_EQ(menu->palette().color(QPalette::Window).name(), "#ffffff") << name;
        EXPECT_EQ(menu->palette().color(QPalette::WindowText).name(), "#1d1d1f") << name;
    }
    EXPECT_EQ(background_drawn(child<QLabel>("logo_lbl")).name(), "#ffffff");
    // The header frame itself follows the theme.
    EXPECT_EQ(drawn(child<QFrame>("header"), {1, 1}).name(), "#1e1e1e");
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    // Taking the larger value first makes the order of the arguments irrelevant. White on black
    // gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ThemeTest, text_header_reads_clearly_on_its_background_in_both_themes) {
    MainWindow& w = make_window();
    auto* header = child<QLabel>("logo_lbl");
    ASSERT_EQ(header->text(), "Brenvik");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The window starts light, so the first round needs no click and the second needs one.
        if (w.dark_mode() != dark) {
            child<QCheckBox>("theme_btn")->click();
        }
        QApplication::processEvents();
        // The background at a corner; the text is the drawn colour that
        // stands out most from it (glyph cores are not antialiased).
        const QImage image = header->grab().toImage();
        const QColor background = image.pixelColor(0, 0);
        // 1 is the smallest ratio there is, so a label with no visible text stays at 1 and fails.
        double best = 1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                best = std::max(best, contrast(background, image.pixelColor(x, y)));
            }
        }
        // 4.5 to 1 is the WCAG minimum (level AA) for text of normal size.
        EXPECT_GE(best, 4.5) << "background " << background.name().toStdString();
    }
}

// Pixels of `color` in the widget as drawn now.
int count_drawn(QWidget* widget, const QColor& color) {
    // Exact matches only, so smoothed edges are not counted. Callers test for none or for some;
    // how many there are depends on style and font.
    const QImage image = widget->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += image.pixelColor(x, y) == color;
        }
    }
    return n;
}

TEST_F(ThemeTest, running_progress_bar_moves_its_indicator_over_the_trough) {
    MainWindow& w = make_window();
    auto* bar = child<QProgressBar>("progress");
    EXPECT_EQ(count_drawn(bar, QColor("#007AFF")), 0);  // stopped: trough only
    EXPECT_GT(count_drawn(bar, QColor("#D2D2D7")), 0);
    w.update_ui(SessionState::connecting());
    // Time for the indicator to come into view; at the very start of its run it may not be drawn
    // yet.
    QTest::qWait(100);
    const QImage first = bar->grab().toImage();
    EXPECT_GT(count_drawn(bar, QColor("#007AFF")), 0);
    // The two pictures lie 300 ms apart, so a bar that shows its indicator but does not move it
    // gives equal images and fails.
    QTest::qWait(300);
    EXPECT_NE(bar->grab().toImage(), first);
}

// The button is disabled once and stays so. The first round sees the light theme, the toggle at
// its end leads to the dark one, and the expected greys are the same in both.
TEST_F(ThemeTest, disabled_button_colours_exist_in_both_themes) {
    MainWindow& w = make_window();
    auto* save = child<QPushButton>("save_btn");
    save->setEnabled(false);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(drawn(save, {3, 3}).name(), "#cccccc");
        EXPECT_EQ(save->palette().color(QPalette::Disabled, QPalette::ButtonText).name(), "#888888");
        w.toggle_theme();
    }
}

TEST_F(ThemeTest, named_styles_carry_their_fonts) {
    make_window();
    // The family names depend on the machine, so they are taken from theme_fonts(); sizes and
    // weights are fixed and written out.
    const auto& fonts = window::theme_fonts();
    auto* status = child<QLabel>("status_lbl");
    status->ensurePolished();
    EXPECT_EQ(status->font().pointSize(), 16);
    EXPECT_TRUE(status->font().bold());
    EXPECT_EQ(status->font().family(), fonts.main_family);
    auto* button = child<QPushButton>("save_btn");
    EXPECT_TRUE(button->font().bold());
    EXPECT_EQ(button->font().pointSize(), 10);
    auto* eye = child<QPushButton>("toggle_api_btn");
    eye->ensurePolished();
    // The eye button has a family of its own because its symbols are emoji, which the main family
    // may lack.
    EXPECT_EQ(eye->font().family(), fonts.toggle_family);
    auto* log = child<QPlainTextEdit>("log_text");
    EXPECT_EQ(log->font().family(), fonts.log_family);
    EXPECT_EQ(log->font().pointSize(), 10);
}

// Compares the tables themselves, as text. These strings are in upper case, unlike the names read
// back from drawn colours above, and the comparison is exact.
TEST(ColorTables, every_role_has_its_light_and_dark_colour) {
    using C = window::ColorTable;
    struct Role {
        const char* name;
        // A pointer to a member of the table: with it one row can read the same role from the
        // light and from the dark table.
        QString C::*role;
        const char* light;
        const char* dark;
    };
    const Role roles[] = {
        {"bg", &C::bg, "#F5F5F7", "#121212"},
        {"fg", &C::fg, "#1D1D1F", "#E0E0E0"},
        {"header_bg", &C::header_bg, "#FFFFFF", "#1E1E1E"},
        {"border_color", &C::border_color, "#D2D2D7", "#2C2C2C"},
        {"button_bg", &C::button_bg, "#007AFF", "#2A82DA"},
        {"button_fg", &C::button_fg, "#FFFFFF", "#FFFFFF"},
        {"button_active", &C::button_active, "#0066D6", "#3292F2"},
        {"entry_bg", &C::entry_bg, "#FFFFFF", "#252525"},
        {"entry_fg", &C::entry_fg, "#1D1D1F", "#FFFFFF"},
        {"progress_border", &C::progress_border, "#D2D2D7", "#2C2C2C"},
        {"progress_chunk", &C::progress_chunk, "#007AFF", "#2A82DA"},
        {"menu_bg", &C::menu_bg, "#FFFFFF", "#1E1E1E"},
        {"menu_fg", &C::menu_fg, "#1D1D1F", "#E0E0E0"},
        {"menu_selected_bg", &C::menu_selected_bg, "#007AFF", "#2A82DA"},
        {"checkbox_fg", &C::checkbox_fg, "#1D1D1F", "#E0E0E0"},
        {"groupbox_border", &C::groupbox_border, "#D2D2D7", "#333333"},
        {"groupbox_title_fg", &C::groupbox_title_fg, "#007AFF", "#2A82DA"},
        {"listbox_bg", &C::listbox_bg, "#FFFFFF", "#1E1E1E"},
        {"listbox_fg", &C::listbox_fg, "#1D1D1F", "#E0E0E0"},
    };
    // Ties the test to its number of rows, so dropping or adding one without changing the count
    // does not compile.
    static_assert(sizeof(roles) / sizeof(roles[0]) == 19);
    for (const Role& r : roles) {
        EXPECT_EQ(window::light_colors().*r.role, r.light) << r.name;
        EXPECT_EQ(window::dark_colors().*r.role, r.dark) << r.name;
    }
}

// Where each colour role shows in the window, for both themes.
struct RoleProbe {
    const char* what;
    QString window::ColorTable::*role;
    std::function<bool(QWidget&, const QColor&)> shows;
};

QWidget* named(QWidget& w, const char* name) {
    // Searches the window's whole tree of children. The helper returns a value, so it cannot use
    // ASSERT, which returns nothing; a missing name is recorded as a failure of the running test.
    auto* widget = w.findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QLabel* label_with_text(QWidget& w, const QString& text) {
    // For labels that are found by their caption. The first one with exactly this text is
    // returned.
    for (QLabel* l : w.findChildren<QLabel*>()) {
        if (l->text() == text) {
            return l;
        }
    }
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

QScrollBar* styled_scroll_bar(QWidget& w) {
    for (QScrollBar* bar : w.findChildren<QScrollBar*>()) {
        // Scroll bars are told apart by the dynamic property that carries their style name, so
        // bars that do not have this style are passed over.
        if (bar->property(window::kStyleProperty).toString() == "Vertical.TScrollbar") {
            return bar;
        }
    }
    ADD_FAILURE() << "no styled scroll bar";
    return nullptr;
}

bool drawn_at(QWidget* widget, QPoint at, const QColor& c) {
    return drawn(widget, at) == c;
}

// For parts whose place depends on the font or the platform, such as a title or a scroll bar's
// arrows: the colour just has to occur somewhere in the widget.
bool drawn_anywhere(QWidget* widget, const QColor& c) {
    widget->ensurePolished();
    return count_drawn(widget, c) > 0;
}

const std::vector<RoleProbe>& role_probes() {
    using C = window::ColorTable;
    // Built at the first call and kept, since the test walks through the list once for each theme.
    // A role can occur in several rows, because more than one part of the window may use it.
    static const std::vector<RoleProbe> probes{
        {"status line background", &C::header_bg,
         [](QWidget& w, const QColor& c) {
             return drawn_at(named(w, "status_lbl"), {4, -1}, c);
         }},
        {"status line text", &C::fg,
         [](QWidget& w, const QColor& c) {
             return named(w, "status_lbl")->palette().color(QPalette::WindowText) == c;
         }},
        {"group box background", &C::header_bg,
         [](QWidget& w, const QColor& c) {
             QWidget* box = named(w, "status_box");
             // Measured from the bottom edge, as the title sits at the top. Five pixels in from
             // the left is past the border; the next probe takes column 0 at the same height to
             // hit the border itself.
             return drawn_at(box, {5, box->height() - 5}, c);
         }},
        {"group box border", &C::border_color,
         [](QWidget& w, const QColor& c) {
             QWidget* box = named(w, "status_box");
             return drawn_at(box, {0, box->height() - 5}, c);
         }},
        {"group box title", &C::groupbox_title_fg,
         [](QWidget& w, const QColor& c) { return drawn_anywhere(named(w, "status_box"), c); }},
        {"plain label background", &C::bg,
         [](QWidget& w, const QColor& c) { return background_drawn(label_with_text(w, "Session")) == c; }},
        {"plain label text", &C::fg,
         [](QWidget& w, const QColor& c) {
             return label_with_text(w, "Session")->palette().color(QPalette::WindowText) == c;
         }},
        {"QR label background", &C::bg,
         [](QWidget& w, const QColor& c) {
             return drawn_at(named(w, "qr_lbl"), {4, -1}, c);
         }},
        {"entry field", &C::entry_bg,
         [](QWidget& w, const QColor& c) {
             // Inside the field near its corner, off the border; the border is sampled below at x
             // = 0, halfway down and so away from the corners.
             return drawn_at(named(w, "sess_entry"), {3, 3}, c);
         }},
        {"entry border", &C::border_color,
         [](QWidget& w, const QColor& c) {
             return drawn_at(named(w, "sess_entry"), {0, -1}, c);
         }},
        {"entry text", &C::entry_fg,
         [](QWidget& w, const QColor& c) { return named(w, "sess_entry")->palette().color(QPalette::Text) == c; }},
        {"theme toggle background", &C::header_bg,
         [](QWidget& w, const QColor& c) {
             QWidget* moon = named(w, "theme_btn");
             // The top right corner pixel, which the moon does not cover.
             return drawn_at(moon, {moon->width() - 1, 0}, c);
         }},
        {"theme toggle text", &C::checkbox_fg,
         [](QWidget& w, const QColor& c) { return named(w, "theme_btn")->palette().color(QPalette::WindowText) == c; }},
        {"button text", &C::button_fg,
         [](QWidget& w, const QColor& c) { return named(w, "save_btn")->palette().color(QPalette::ButtonText) == c; }},
        {"progress trough", &C::progress_border,
         [](QWidget& w, const QColor& c) {
             // The bar is 6 pixels high, so y = 3 is its middle. It stands still during the
             // probes, otherwise the indicator could cover this spot.
             return drawn_at(named(w, "progress"), {4, 3}, c);
         }},
        {"list box selected line", &C::menu_selected_bg,
         [](QWidget& w, const QColor& c) {
             auto* list = static_cast<QListWidget*>(named(w, "dir_listbox"));
             // Selects the first line so that there is a highlight to see. The list must not be
             // empty, as item(0) is used right after.
             list->setCurrentRow(0);
             // The rectangle is in the viewport's coordinates, so the viewport is grabbed and not
             // the list with its frame. The sample lies near the line's right end, beyond a short
             // path's text.
             const QRect line = list->visualItemRect(list->item(0));
             const QImage image = list->viewport()->grab().toImage();
             return image.pixelColor(line.right() - 2, line.center().y()) == c;
         }},
        {"list box selected text", &C::button_fg,
         [](QWidget& w, const QColor& c) {
             return named(w, "dir_listbox")->palette().color(QPalette::HighlightedText) == c;
         }},
        {"scroll bar handle", &C::button_bg,
         [](QWidget& w, const QColor& c) { return drawn_anywhere(styled_scroll_bar(w), c); }},
        {"scroll bar trough", &C::bg,
         [](QWidget& w, const QColor& c) { return drawn_anywhere(styled_scroll_bar(w), c); }},
        {"scroll bar arrows", &C::fg,
         [](QWidget& w, const QColor& c) { return drawn_anywhere(styled_scroll_bar(w), c); }},
    };
    return probes;
}

TEST_F(ThemeTest, every_styled_part_takes_its_colour_role_in_both_themes) {
    // Two folders, so the list box has a first line for the probe that selects one.
    set_config({"directory", "watch_directories"}, "C:\\a;C:\\b");
    MainWindow& w = make_window();
    for (const bool dark : {false, true}) {
        if (w.dark_mode() != dark) {
            w.toggle_theme();
        }
        const window::ColorTable& table = dark ? window::dark_colors() : window::light_colors();
        for (const RoleProbe& probe : role_probes()) {
            // Applies the probe's member pointer to the current theme's table, which gives the
            // colour this part must show now.
            const QColor expected(table.*probe.role);
            EXPECT_TRUE(probe.shows(w, expected))
                << (dark ? "dark: " : "light: ") << probe.what << " is not " << expected.name().toStdString();
        }
    }
    // The running bar's indicator in the dark.
    w.update_ui(SessionState::connecting());
    QTest::qWait(100);
    EXPECT_GT(count_drawn(child<QProgressBar>("progress"), QColor("#2A82DA")), 0);
}

TEST(ThemeFonts, family_list_resolves_to_the_first_installed_family) {
    test_app();
    // value(0) gives an empty string when there are no families at all, and the next line then
    // ends the test with a clear reason.
    const QString installed = QFontDatabase::families().value(0);
    ASSERT_FALSE(installed.isEmpty());
    // The installed family stands between two unknown ones: the first has to be skipped and the
    // last not reached.
    EXPECT_EQ(window::resolve_family({"No Such Family 1", installed, "No Such Family 2"}), installed);
    const QString fallback = window::resolve_family({"No Such Family"});
    // With no match in the list, the result is the family behind the system's general font. It is
    // looked up through installed_family_of() because a system font can have a name that is not in
    // the list of families.
    EXPECT_EQ(fallback, window::installed_family_of(QFontDatabase::systemFont(QFontDatabase::GeneralFont)));
    EXPECT_TRUE(QFontDatabase::families().contains(fallback, Qt::CaseInsensitive)) << fallback.toStdString();
}

TEST(ThemeFonts, a_font_is_named_by_an_installed_family) {
    test_app();
    const QString installed = QFontDatabase::families().value(0);
    EXPECT_EQ(window::installed_family_of(QFont(installed)), installed);
    // A font that does not exist and the two system fonts: each must lead to a family that is
    // really in the database, whatever name the font itself has.
    for (const QFont& font : {QFont("No Such Family"), QFontDatabase::systemFont(QFontDatabase::GeneralFont),
                              QFontDatabase::systemFont(QFontDatabase::FixedFont)}) {
        const QString family = window::installed_family_of(font);
        EXPECT_TRUE(QFontDatabase::families().contains(family, Qt::CaseInsensitive))
            << font.family().toStdString() << " -> " << family.toStdString();
    }
}

TEST(ThemeFonts, main_family_is_the_systems_list_resolved_on_this_machine) {
    test_app();
    const QStringList families = window::main_font_families();
    // Asked at run time, so one test source holds the expected lists for Windows and for the other
    // systems.
    if (QSysInfo::kernelType() == QLatin1String("winnt")) {
        EXPECT_EQ(families, QStringList({"Segoe UI Variable Display", "Segoe UI"}));
    } else {
        EXPECT_EQ(families, QStringList({"SF Pro Display", "Helvetica", "Arial"}));
    }
    // Compared with the list resolved here and not with a fixed name, as the winner depends on
    // what is installed.
    EXPECT_EQ(window::theme_fonts().main_family, window::resolve_family(families));
}

TEST(ThemeFonts, emoji_toggle_uses_the_systems_colour_emoji_family_else_the_main_family) {
    test_app();
    const QStringList families = window::emoji_font_families();
    if (QSysInfo::kernelType() == QLatin1String("winnt")) {
        EXPECT_EQ(families, QStringList({"Segoe UI Emoji"}));
    } else {
        EXPECT_EQ(families, QStringList({"Segoe UI Emoji", "Noto Color Emoji"}));
    }
    const QStringList installed = QFontDatabase::families();
    // Works out the expected family independently: the first of the list that is installed, in any
    // spelling of case. Where the list has two names and just "Noto Color Emoji" is there, that
    // one is expected; with neither, the main family.
    const auto first_installed = std::find_if(families.begin(), families.end(), [&](const QString& family) {
        return installed.contains(family, Qt::CaseInsensitive);
    });
    const window::ThemeFonts& fonts = window::theme_fonts();
    EXPECT_EQ(fonts.toggle_family, first_installed != families.end() ? *first_installed : fonts.main_family);
    // This lookup is case-sensitive, so the family must be spelled as the database spells it.
    EXPECT_TRUE(installed.contains(fonts.toggle_family)) << fonts.toggle_family.toStdString();
}

// The families are resolved to fonts that hold the letters themselves, so
// text never depends on a per-glyph fallback or shows as boxes.
TEST(ThemeFonts, every_font_draws_the_windows_letters_itself) {
    test_app();
    const window::ThemeFonts& fonts = window::theme_fonts();
    const struct {
        const char* what;
        QFont font;
    } cases[] = {{"main", fonts.main()}, {"log", fonts.log()}, {"title", fonts.title()}};
    // Letters, digits and the signs found in button texts, phone numbers and Windows paths, the
    // backslash among them.
    const QString text = "Brenvik Save & Restart Watcher: +91 98765-43210 (C:\\Export)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // QRawFont is the one physical font chosen for the request. It answers for its own glyphs
        // alone, whereas normal text drawing would fill gaps from other fonts and hide a missing
        // letter.
        const QRawFont raw = QRawFont::fromFont(c.font);
        ASSERT_TRUE(raw.isValid()) << c.font.family().toStdString();
        EXPECT_TRUE(QFontDatabase::families().contains(raw.familyName(), Qt::CaseInsensitive))
            << raw.familyName().toStdString();
        for (const QChar ch : text) {
            EXPECT_TRUE(raw.supportsCharacter(ch))
                << raw.familyName().toStdString() << " has no '" << QString(ch).toStdString() << "'";
        }
    }
}

// The moon of the theme toggle and the eyes of the key button are drawn from
// the toggle's family or a fallback of it (Segoe UI Emoji on Windows).
TEST(ThemeFonts, the_toggle_emoji_have_glyphs) {
    test_app();
    const QFontMetrics metrics(QFont(window::theme_fonts().toggle_family, 14));
    // These code points lie above U+FFFF and take two QChars each, so they are tested as whole
    // code points with inFontUcs4() and not character by character.
    for (const char32_t emoji : {U'\U0001F319', U'\U0001F441', U'\U0001F440'}) {
        EXPECT_TRUE(metrics.inFontUcs4(emoji)) << std::hex << static_cast<unsigned>(emoji);
    }
}

}  // namespace
}  // namespace brenvik::testing
