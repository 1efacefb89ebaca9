#include "app/window/theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QSysInfo>
#include <QWidget>

namespace brenvik::window {

const ColorTable& light_colors() {
    static const ColorTable table{
        .bg = "#F5F5F7",
        .fg = "#1D1D1F",
        .header_bg = "#FFFFFF",
        .border_color = "#D2D2D7",
        .button_bg = "#007AFF",
        .button_fg = "#FFFFFF",
        .button_active = "#0066D6",
        .entry_bg = "#FFFFFF",
        .entry_fg = "#1D1D1F",
        .progress_border = "#D2D2D7",
        .progress_chunk = "#007AFF",
        .menu_bg = "#FFFFFF",
        .menu_fg = "#1D1D1F",
        .menu_selected_bg = "#007AFF",
        .checkbox_fg = "#1D1D1F",
        .groupbox_border = "#D2D2D7",
        .groupbox_title_fg = "#007AFF",
        .listbox_bg = "#FFFFFF",
        .listbox_fg = "#1D1D1F",
    };
    return table;
}

const ColorTable& dark_colors() {
    static const ColorTable table{
        .bg = "#121212",
        .fg = "#E0E0E0",
        .header_bg = "#1E1E1E",
        .border_color = "#2C2C2C",
        .button_bg = "#2A82DA",
        .button_fg = "#FFFFFF",
        .button_active = "#3292F2",
        .entry_bg = "#252525",
        .entry_fg = "#FFFFFF",
        .progress_border = "#2C2C2C",
        .progress_chunk = "#2A82DA",
        .menu_bg = "#1E1E1E",
        .menu_fg = "#E0E0E0",
        .menu_selected_bg = "#2A82DA",
        .checkbox_fg = "#E0E0E0",
        .groupbox_border = "#333333",
        .groupbox_title_fg = "#2A82DA",
        .listbox_bg = "#1E1E1E",
        .listbox_fg = "#E0E0E0",
    };
    return table;
}

QStringList main_font_families() {
    // "Segoe UI Variable Display" ships with Windows 11 only; "Segoe UI" is
    // on every Windows since Vista, so Windows 10 keeps the same look.
    if (QSysInfo::kernelType() == QLatin1String("winnt")) {
        return {"Segoe UI Variable Display", "Segoe UI"};
    }
    return {"SF Pro Display", "Helvetica", "Arial"};
}

QStringList emoji_font_families() {
    // Windows' own colour-emoji font is on every Windows since 8.1. Other
    // colour-emoji fonts, such as Noto Color Emoji, keep their glyphs as
    // bitmaps only: GDI gives no outline metrics for them, and Qt's GDI font
    // engine then reads past an empty metrics buffer and crashes (seen under
    // Wine, which lists the host's fonts).
    if (QSysInfo::kernelType() == QLatin1String("winnt")) {
        return {"Segoe UI Emoji"};
    }
    return {"Segoe UI Emoji", "Noto Color Emoji"};
}

QString installed_family_of(const QFont& font) {
    if (QFontDatabase::families().contains(font.family(), Qt::CaseInsensitive)) {
        return font.family();
    }
    return QFontInfo(font).family();
}

QString resolve_family(const QStringList& families) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            return family;
        }
    }
    return installed_family_of(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

namespace {

QString first_installed_or(const QStringList& families, const QString& fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            return family;
        }
    }
    return fallback;
}

QFont make_font(const QString& family, int points, bool bold = false) {
    QFont font(family, points);
    font.setBold(bold);
    return font;
}

// A font rule for a style sheet: weight, size and quoted family.
QString font_rule(const QString& family, int points, bool bold) {
    return QStringLiteral("font: %1 %2pt \"%3\";").arg(bold ? "bold" : "normal").arg(points).arg(family);
}

}  // namespace

QFont ThemeFonts::main() const {
    return make_font(main_family, 10);
}
QFont ThemeFonts::log() const {
    return make_font(log_family, 10);
}
QFont ThemeFonts::title() const {
    return make_font(title_family, 24);
}

const ThemeFonts& theme_fonts() {
    static const ThemeFonts fonts = [] {
        ThemeFonts f;
        f.main_family = resolve_family(main_font_families());
        // Qt falls back per glyph, but naming an installed colour-emoji family
        // first keeps the moon and the eyes in colour.
        f.toggle_family = first_installed_or(emoji_font_families(), f.main_family);
        f.log_family =
            first_installed_or({"Consolas"}, installed_family_of(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
        f.title_family = resolve_family({"Segoe UI Semilight"});
        return f;
    }();
    return fonts;
}

QString build_style_sheet(const ColorTable& c, const ThemeFonts& f) {
    const QString main = font_rule(f.main_family, 10, false);
    QString sheet;
    auto add = [&sheet](const QString& rule) { sheet += rule + '\n'; };

    add(QStringLiteral("QMainWindow, QWidget#central { background-color: %1; }").arg(c.bg));
    // Every other rule is scoped to the main frame, so boxes parented to the
    // window keep their own look.
    // "TFrame", also the default for plain frames.
    add(QStringLiteral("#central QFrame[brenvikStyle=\"TFrame\"] { background-color: %1; border: none; }").arg(c.bg));
    add(QStringLiteral("#central QFrame[brenvikStyle=\"Header.TFrame\"] { background-color: %1; border: none; }")
            .arg(c.header_bg));
    // "TLabel", the default for labels.
    add(QStringLiteral("#central QLabel { background-color: %1; color: %2; %3 }").arg(c.bg, c.fg, main));
    add(QStringLiteral(
            "#central QLabel[brenvikStyle=\"Status.TLabel\"] { background-color: %1; color: %2; %3 padding: 10px; }")
            .arg(c.header_bg, c.fg, font_rule(f.main_family, 16, true)));
    add(QStringLiteral("#central QLabel[brenvikStyle=\"Header.TLabel\"] { background-color: %1; color: %2; %3 }")
            .arg(c.header_bg, c.fg, font_rule(f.main_family, 14, true)));
    // "TButton": flat, no focus ring.
    add(QStringLiteral("#central QPushButton { background-color: %1; color: %2; %3 border: 0px; outline: none; "
                       "padding: 8px 10px; }")
            .arg(c.button_bg, c.button_fg, font_rule(f.main_family, 10, true)));
    add(QStringLiteral("#central QPushButton:hover { background-color: %1; }").arg(c.button_active));
    add(QStringLiteral("#central QPushButton:pressed { background-color: %1; border: 0px; }").arg(c.button_active));
    add(QStringLiteral("#central QPushButton:disabled { background-color: %1; color: %2; }")
            .arg(kDisabledButtonBg, kDisabledButtonFg));
    // The key toggle shows only an emoji: the glyph comes from the emoji family,
    // as the desktop's own fallback would give it, so it shows in colour.
    add(QStringLiteral("#central QPushButton#toggle_api_btn { font-family: \"%1\"; }").arg(f.toggle_family));
    // "TEntry"; the mask character is "*".
    add(QStringLiteral("#central QLineEdit { background-color: %1; color: %2; border: 1px solid %3; padding: 8px; %4 "
                       "lineedit-password-character: 42; }")
            .arg(c.entry_bg, c.entry_fg, c.border_color, main));
    // "TCheckbutton": the moon in the header.
    add(QStringLiteral("#central QCheckBox { background-color: %1; color: %2; %3 padding: 0px; }")
            .arg(c.header_bg, c.checkbox_fg, font_rule(f.toggle_family, 14, false)));
    add(QStringLiteral("#central QCheckBox:hover { background-color: %1; }").arg(c.header_bg));
    // "TProgressbar": 6 pixels thick, no border.
    add(QStringLiteral("#central QProgressBar { background-color: %1; border: 0px; min-height: 6px; max-height: 6px; "
                       "color: transparent; }")
            .arg(c.progress_border));
    add(QStringLiteral("#central QProgressBar::chunk { background-color: %1; }").arg(c.progress_chunk));
    // "TLabelframe" and its title.
    add(QStringLiteral("#central QGroupBox { background-color: %1; border: 1px solid %2; margin-top: 14px; "
                       "padding-top: 4px; %3 color: %4; }")
            .arg(c.header_bg, c.border_color, font_rule(f.main_family, 10, true), c.groupbox_title_fg));
    add(QStringLiteral(
            "#central QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; "
            "background-color: %1; color: %2; padding: 5px 10px; }")
            .arg(c.header_bg, c.groupbox_title_fg));
    // "Vertical.TScrollbar".
    add(QStringLiteral(
            "#central QScrollBar:vertical { background-color: %1; border: 0px solid %2; width: 14px; margin: 14px 0; }")
            .arg(c.bg, c.border_color));
    add(QStringLiteral("#central QScrollBar::handle:vertical { background-color: %1; min-height: 20px; }")
            .arg(c.button_bg));
    add(QStringLiteral(
            "#central QScrollBar::add-line:vertical, #central QScrollBar::sub-line:vertical { background-color: %1; "
            "height: 14px; subcontrol-origin: margin; }")
            .arg(c.bg));
    add(QStringLiteral("#central QScrollBar::sub-line:vertical { subcontrol-position: top; }"));
    add(QStringLiteral("#central QScrollBar::add-line:vertical { subcontrol-position: bottom; }"));
    add(QStringLiteral("#central QScrollBar::up-arrow:vertical, #central QScrollBar::down-arrow:vertical { width: 6px; "
                       "height: 6px; "
                       "background-color: %1; }")
            .arg(c.fg));
    add(QStringLiteral(
        "#central QScrollBar::add-page:vertical, #central QScrollBar::sub-page:vertical { background: none; }"));
    // The folder list and the live log follow the theme directly.
    add(QStringLiteral("#central QListWidget#dir_listbox { background-color: %1; color: %2; border: 1px solid %3; "
                       "selection-background-color: %4; selection-color: %5; %6 outline: none; }")
            .arg(c.entry_bg, c.entry_fg, c.border_color, c.menu_selected_bg, c.button_fg, main));
    add(QStringLiteral("#central QListWidget#dir_listbox:focus { border: 1px solid %1; }").arg(c.button_bg));
    add(QStringLiteral("#central QListWidget#dir_listbox::item:selected { background-color: %1; color: %2; }")
            .arg(c.menu_selected_bg, c.button_fg));
    add(QStringLiteral("#central QPlainTextEdit#log_text { background-color: %1; color: %2; border: 1px solid %3; %4 }")
            .arg(c.entry_bg, c.entry_fg, c.border_color, font_rule(f.log_family, 10, false)));
    add(QStringLiteral("#central QPlainTextEdit#log_text:focus { border: 1px solid %1; }").arg(c.button_bg));
    return sheet;
}

void set_style_name(QWidget* widget, const char* style) {
    widget->setProperty(kStyleProperty, QString(style));
}

}  // namespace brenvik::window
