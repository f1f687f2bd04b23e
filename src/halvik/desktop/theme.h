// One look for every window of the program: the palette record, the Fusion style with one
// style sheet generated from it, and the named styles that widgets opt into.
//
// A widget takes a named style through the dynamic property "role", for example a QFrame
// with role "Card.TFrame" or a QLabel with role "CardTitle.TLabel"; set_role() sets it and
// re-polishes. Widgets without a role get the base look of their kind (QPushButton is the
// plain "TButton", QLineEdit the "TEntry", QCheckBox the "TCheckbutton", QTreeView the
// "Treeview", tabs and scroll bars everywhere). Everything here runs on the UI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <string_view>

class QApplication;
class QWidget;

namespace halvik::desktop {

// Colours are "#RRGGBB".
struct ThemeTokens {
  std::string_view background = "#F4F6FA";
  std::string_view surface = "#FFFFFF";
  std::string_view surface_subtle = "#F8FAFD";
  std::string_view text = "#172033";
  std::string_view muted = "#68758A";
  std::string_view faint = "#94A0B2";
  std::string_view border = "#DDE4EE";
  std::string_view border_strong = "#CBD5E1";
  std::string_view accent = "#5547E8";
  std::string_view accent_hover = "#4638D4";
  std::string_view accent_soft = "#ECEAFF";
  std::string_view navy = "#111B34";
  std::string_view navy_soft = "#25345C";
  std::string_view success = "#11875D";
  std::string_view success_soft = "#E9F8F1";
  std::string_view warning = "#A86400";
  std::string_view warning_soft = "#FFF5DC";
  std::string_view danger = "#C93749";
  std::string_view danger_soft = "#FDECEF";
  std::string_view console = "#10192C";
  std::string_view console_text = "#D8E3F5";
  std::string_view font_family = "Segoe UI";
  int font_size = 10;  // points
};

inline constexpr ThemeTokens TOKENS{};

// The fixed shades of the named styles that the palette does not name: pressed and hovered
// buttons, the badges, the table heading, selections and the queue's row colours.
struct StyleColours {
  std::string_view on_accent = "#FFFFFF";    // text on accent and navy, selected tabs, segments
  std::string_view neutral_bar = "#D7DEE9";  // also the scroll bar's thumb
  std::string_view hero_subtitle = "#B9C5DE";
  std::string_view hero_badge_text = "#DFE7FA";
  std::string_view stopped_badge = "#EEF1F5";
  std::string_view stopped_badge_text = "#566277";
  std::string_view button = "#E9EEF5";
  std::string_view button_hover = "#DEE6F0";
  std::string_view button_pressed = "#D7DFEB";
  std::string_view button_disabled = "#EDF0F5";
  std::string_view button_disabled_text = "#9DA8B8";
  std::string_view primary_pressed = "#392DBE";
  std::string_view primary_disabled = "#BABFE2";
  std::string_view primary_disabled_text = "#F1F2FA";
  std::string_view secondary_text = "#3930A7";
  std::string_view secondary_hover = "#E0DDFF";
  std::string_view secondary_pressed = "#D8D4FF";
  std::string_view danger_text = "#AF2638";
  std::string_view danger_hover = "#F9DCE1";
  std::string_view danger_pressed = "#F6D1D8";
  std::string_view ghost_hover = "#F0F3F8";
  std::string_view ghost_pressed = "#E8ECF3";
  std::string_view selection_text = "#312E81";
  std::string_view text_selection = "#DDD9FF";
  std::string_view console_selection = "#384A78";
  std::string_view console_ring = "#263554";
  std::string_view heading = "#EDF1F6";
  std::string_view heading_text = "#4F5D73";
  std::string_view heading_hover = "#E3E9F1";
  std::string_view queue_pending_row = "#FFFBF2";
  std::string_view queue_invalid_row = "#FFF7F8";
};

inline constexpr StyleColours COLOURS{};

QColor color(std::string_view hex);

// The tokens' family where it is installed, else a free family with full Cyrillic (Noto
// Sans from Debian's fonts-noto-core), else the tokens' family for the font system to match.
// The font database is asked once per family for the process's life.
QString font_family(const ThemeTokens& tokens = TOKENS);
// The themed font at `points` (the base size when 0).
QFont theme_font(const ThemeTokens& tokens = TOKENS, int points = 0, bool bold = false);

// The one style sheet: every named style as a selector on the property "role".
QString theme_style_sheet(const ThemeTokens& tokens = TOKENS);

// Switches the application to Fusion (masked text as "•", no focus rings) with the palette,
// font and style sheet of `tokens`
// and gives `root` (when given) the page background. Call once, before building widgets.
void configure_theme(QApplication& app, QWidget* root = nullptr,
                     const ThemeTokens& tokens = TOKENS);

// Gives `widget` a named style ("Card.TFrame", "Primary.TButton", ...) and re-polishes it
// so the look changes at once, also after the widget was shown. Returns the widget.
void apply_role(QWidget* widget, std::string_view role);
template <typename W>
W* set_role(W* widget, std::string_view role) {
  apply_role(widget, role);
  return widget;
}
QString role_of(const QWidget* widget);

// A segment of the mode control: a checkable, auto-exclusive button drawn by the style sheet
// alone (padding and a centred label; surface_subtle, accent_soft under the pointer, accent
// when selected). Carries role "Segment.TRadiobutton".
class SegmentButton : public QPushButton {
 public:
  explicit SegmentButton(const QString& text, QWidget* parent = nullptr);
  // The label in the bold 10-point font with 16 pixels beside it and 9 above and below.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace halvik::desktop
