// The window's two colour tables, its fonts and the one style sheet that maps
// the named widget styles ("TButton", "Status.TLabel", ...) onto Qt widgets.
// A widget takes a named style through the "brenvikStyle" property.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QWidget;

namespace brenvik::window {

inline constexpr char kStyleProperty[] = "brenvikStyle";

struct ColorTable {
    QString bg;
    QString fg;
    QString header_bg;
    QString border_color;
    QString button_bg;
    QString button_fg;
    QString button_active;
    QString entry_bg;
    QString entry_fg;
    QString progress_border;
    QString progress_chunk;
    QString menu_bg;
    QString menu_fg;
    QString menu_selected_bg;
    QString checkbox_fg;
    QString groupbox_border;
    QString groupbox_title_fg;
    QString listbox_bg;
    QString listbox_fg;
};

const ColorTable& light_colors();
const ColorTable& dark_colors();

// Colours every named style uses in any theme for a disabled button.
inline constexpr char kDisabledButtonBg[] = "#cccccc";
inline constexpr char kDisabledButtonFg[] = "#888888";

// The first family of `families` that is installed, else the system's
// general font's family (installed_family_of).
QString resolve_family(const QStringList& families);

// The family of `font` when it is installed; else the installed family the
// font matcher draws it with. A system font's family can be a name that no
// installed font has ("MS Shell Dlg" under Wine, "Sans Serif" offscreen).
QString installed_family_of(const QFont& font);

// The main font's family list for this system: "Segoe UI Variable Display",
// then "Segoe UI" on Windows; "SF Pro Display", "Helvetica", "Arial" elsewhere.
QStringList main_font_families();

// The toggle's colour-emoji families for this system: "Segoe UI Emoji" on
// Windows; "Segoe UI Emoji", then "Noto Color Emoji" elsewhere.
QStringList emoji_font_families();

// The window's fonts with their families resolved on this machine.
struct ThemeFonts {
    QString main_family;    // the first installed of main_font_families()
    QString toggle_family;  // the first installed of emoji_font_families(), else main_family
    QString log_family;     // "Consolas", then the system's fixed-width font
    QString title_family;   // "Segoe UI Semilight" for the text header
    QFont main() const;
    QFont log() const;
    QFont title() const;
};
const ThemeFonts& theme_fonts();

// The style sheet for the whole window in the colours of `colors`. It also
// re-colours the folder list and the live log (object names "dir_listbox"
// and "log_text").
QString build_style_sheet(const ColorTable& colors, const ThemeFonts& fonts = theme_fonts());

// Gives `widget` the named style.
void set_style_name(QWidget* widget, const char* style);

}  // namespace brenvik::window
