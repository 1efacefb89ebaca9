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
#include <QTest>

namespace brenvik::testing {
namespace {

using window::MainWindow;

// The colour drawn at the middle of the widget's left edge area.
QColor drawn(QWidget* widget, QPoint at = {4, -1}) {
    widget->ensurePolished();
    const QImage image = widget->grab().toImage();
    if (at.y() < 0) {
        at.setY(image.height() / 2);
    }
    return image.pixelColor(at);
}

// The pointer over the button, as the platform would report it.
QColor drawn_hovered(QPushButton* button) {
    QTest::mouseMove(button->window()->findChild<QWidget*>("footer"), QPoint(5, 5));
    QTest::qWait(20);
    QTest::mouseMove(button, QPoint(5, 5));
    QTest::qWait(20);
    const QColor color = drawn(button, {3, 3});
    QTest::mouseMove(button->window()->findChild<QWidget*>("footer"), QPoint(5, 5));
    QTest::qWait(20);
    return color;
}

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
    void expect_theme(const ThemeColours& t, bool dark) {
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(window_->dark_mode(), dark);
        EXPECT_EQ(child<QCheckBox>("theme_btn")->isChecked(), dark);
        EXPECT_EQ(drawn(child<QFrame>("body")).name(), t.bg);
        auto* save = child<QPushButton>("save_btn");
        EXPECT_EQ(drawn(save, {3, 3}).name(), t.button);
        EXPECT_EQ(drawn_hovered(save).name(), t.button_hover);
        auto* list = child<QListWidget>("dir_listbox");
        EXPECT_EQ(drawn(list->viewport()).name(), t.entry_bg);
        EXPECT_EQ(list->palette().color(QPalette::Text).name(), t.entry_fg);
        auto* log = child<QPlainTextEdit>("log_text");
        EXPECT_EQ(drawn(log->viewport()).name(), t.entry_bg);
        EXPECT_EQ(log->palette().color(QPalette::Text).name(), t.entry_fg);
        EXPECT_EQ(child<QProgressBar>("progress")->height(), 6);
    }
};

TEST_F(ThemeTest, toggle_switches_to_dark_and_back_to_light) {
    set_config({"directory", "watch_directories"}, "C:\\a");
    make_window();
    expect_theme(kLight, false);

    child<QCheckBox>("theme_btn")->click();
    expect_theme(kDark, true);

    child<QCheckBox>("theme_btn")->click();
    expect_theme(kLight, false);
}

TEST_F(ThemeTest, menus_and_header_label_keep_their_creation_colours_in_the_dark) {
    MainWindow& w = make_window();
    w.toggle_theme();
    ASSERT_TRUE(w.dark_mode());
    for (const char* name : {"tools_menu", "help_menu"}) {
        auto* menu = child<QMenu>(name);
        menu->ensurePolished();
        EXPECT_EQ(menu->palette().color(QPalette::Window).name(), "#ffffff") << name;
        EXPECT_EQ(menu->palette().color(QPalette::WindowText).name(), "#1d1d1f") << name;
    }
    EXPECT_EQ(drawn(child<QLabel>("logo_lbl"), {1, 1}).name(), "#ffffff");
    // The header frame itself follows the theme.
    EXPECT_EQ(drawn(child<QFrame>("header"), {1, 1}).name(), "#1e1e1e");
}

// Pixels of `color` in the widget as drawn now.
int count_drawn(QWidget* widget, const QColor& color) {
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
    w.update_ui("connecting");
    QTest::qWait(100);
    const QImage first = bar->grab().toImage();
    EXPECT_GT(count_drawn(bar, QColor("#007AFF")), 0);
    QTest::qWait(300);
    EXPECT_NE(bar->grab().toImage(), first);
}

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
    EXPECT_EQ(eye->font().family(), fonts.toggle_family);
    auto* log = child<QPlainTextEdit>("log_text");
    EXPECT_EQ(log->font().family(), fonts.log_family);
    EXPECT_EQ(log->font().pointSize(), 10);
}

TEST(ThemeFonts, family_list_resolves_to_the_first_installed_family) {
    test_app();
    const QString installed = QFontDatabase::families().value(0);
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_EQ(window::resolve_family({"No Such Family 1", installed, "No Such Family 2"}), installed);
    EXPECT_EQ(window::resolve_family({"No Such Family"}),
              QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

TEST(ThemeFonts, emoji_toggle_uses_an_installed_colour_emoji_family) {
    test_app();
    const QString family = window::theme_fonts().toggle_family;
    EXPECT_TRUE(QFontDatabase::families().contains(family)) << family.toStdString();
}

}  // namespace
}  // namespace brenvik::testing
