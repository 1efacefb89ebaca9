#include "tests/window/window_fixture.h"

#include "app/shell/log.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

namespace brenvik::testing {
namespace {

using window::MainWindow;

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
    text.replace("&&", QChar(0x1)).remove('&').replace(QChar(0x1), "&");
    return text;
}

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, window_starts_with_the_titles_texts_and_initial_states) {
    set_config({"contact_details", "mobile"}, "+911234567890");
    set_config({"contact_details", "website"}, "brenvik.example");
    set_config({"contact_details", "email"}, "help@brenvik.example");
    MainWindow& w = make_window();

    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Brenvik \u2013 v7.1"));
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
    EXPECT_EQ(child<QPushButton>("toggle_api_btn")->text(), QString::fromUtf8("\U0001F441\uFE0F"));
    EXPECT_FALSE(w.api_key_visible());

    const std::pair<const char*, const char*> buttons[] = {{"add_folder_btn", "Add Folder"},
                                                           {"remove_folder_btn", "Remove Selected"},
                                                           {"save_btn", "Save & Restart Watcher"},
                                                           {"logout_btn", "Logout"},
                                                           {"restart_btn", "Restart"}};
    for (const auto& [name, text] : buttons) {
        EXPECT_EQ(shown_text(child<QPushButton>(name)), text);
    }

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
    EXPECT_EQ(action_texts(menus[0]->menu()), QStringList({"Check WhatsApp Status", "Check for Updates"}));
    EXPECT_EQ(action_texts(menus[1]->menu()), QStringList({"About Brenvik", "Open Logs"}));
}

TEST_F(LayoutTest, entries_show_the_saved_settings_and_the_key_only_masked) {
    set_config({"whatsapp", "api_key"}, "s3cr3t-key");
    set_config({"whatsapp", "session"}, "office");
    set_config({"directory", "watch_directories"}, "C:\\exports;D:\\more");
    make_window();

    auto* key = child<QLineEdit>("api_entry");
    EXPECT_EQ(key->text(), "s3cr3t-key");
    EXPECT_EQ(key->displayText(), QString(10, '*'));
    EXPECT_EQ(child<QLineEdit>("sess_entry")->text(), "office");

    const auto lines = live_log();
    EXPECT_TRUE(live_log_has("Config loaded - Watch Directory: 'C:\\exports;D:\\more'"));
    EXPECT_TRUE(live_log_has("Config loaded - API Key: '**********' (masked)"));
    EXPECT_TRUE(live_log_has("Config loaded - Session: 'office'"));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
}

TEST_F(LayoutTest, masked_key_has_one_star_per_character) {
    struct Case {
        const char* key;
        const char* logged;
    };
    for (const Case& c : {Case{"", "Config loaded - API Key: '' (masked)"},
                          Case{"k\u00e9y\U0001F511", "Config loaded - API Key: '****' (masked)"}}) {
        set_config({"whatsapp", "api_key"}, c.key);
        make_window();
        EXPECT_TRUE(live_log_has(c.logged)) << c.logged;
        window_.reset();
    }
}

struct TextHeaderCase {
    const char* name;
    const char* logo_path;
    bool error_logged;
};

class TextHeader : public WindowTest, public ::testing::WithParamInterface<TextHeaderCase> {};

TEST_P(TextHeader, shows_the_product_name_in_the_title_font) {
    set_config({"gui", "logo_path"}, GetParam().logo_path);
    MainWindow& w = make_window();
    auto* header = child<QLabel>("logo_lbl");
    EXPECT_EQ(header->text(), "Brenvik");
    EXPECT_TRUE(header->pixmap().isNull());
    header->ensurePolished();
    EXPECT_EQ(header->font().pointSize(), 24);
    EXPECT_EQ(header->font().family(), window::theme_fonts().title_family);
    EXPECT_FALSE(w.pil_logo_image().has_value());

    int errors = 0;
    for (const auto& line : live_log()) {
        errors += line.rfind("Error loading logo for GUI and tray: ", 0) == 0;
    }
    EXPECT_EQ(errors, GetParam().error_logged ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TextHeader,
    ::testing::Values(TextHeaderCase{"empty", "", false}, TextHeaderCase{"plain_path", "C:\\logo.png", false},
                      TextHeaderCase{"broken_payload", "data:image/png;base64,bm90IGFuIGltYWdl", true},
                      TextHeaderCase{"no_payload", "data:image/png;base64,", true}),
    [](const auto& info) { return std::string(info.param.name); });

class LogoHeader : public WindowTest, public ::testing::WithParamInterface<QSize> {};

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
    b64.insert(10, "\n \t");
    set_config({"gui", "logo_path"}, "data:image/png;base64," + b64 + ",trailing junk");
    MainWindow& w = make_window();
    ASSERT_TRUE(w.pil_logo_image().has_value());
    EXPECT_EQ(w.pil_logo_image()->size(), QSize(200, 60));
}

}  // namespace
}  // namespace brenvik::testing
