// Window behaviours shared by every window of the program: the native title-bar tint,
// centring, the shared warning dialog, labels that re-wrap to their width, the text-area
// looks and the card heading. UI thread only; none of them reports failures to the tutor.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "halvik/desktop/theme.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QPushButton;
class QWidget;

namespace halvik::desktop {

class Dialogs;

// "#RRGGBB" as a Windows COLORREF (red + green * 256 + blue * 65536); none for other text.
std::optional<std::uint32_t> colorref(std::string_view hex);

// Tints the native title bar and border of `window`'s top-level window on Windows (caption
// and border in `background`, caption text in `foreground`). Elsewhere, and on any failure
// (no such system function, a destroyed window, a colour that does not convert), nothing
// changes. Never throws.
void configure_windows_titlebar(QWidget* window, std::string_view background = TOKENS.background,
                                std::string_view foreground = TOKENS.text) noexcept;

// Sizes `window` (a width or height of 0 keeps the current one, else the preferred one) and
// places it in the middle of its screen, never at a negative offset from the screen's corner.
// A null window is ignored.
void center_window(QWidget* window, int width = 0, int height = 0);

// Opens the shared modal warning dialog (560x235, on surface, the "!" mark, the title, the
// message and "Понятно") over `parent` and returns it at once, shown, modal for the whole
// application and focused. "Понятно", Escape, Return and the window's close button close it;
// closing deletes it, so hold it in a QPointer.
QDialog* show_opaque_warning(QWidget* parent, const QString& title, const QString& message,
                             const QIcon& icon = QIcon(), const ThemeTokens& tokens = TOKENS);

// Keeps a word-wrapped label's wrap length (the property "wrapLength", in pixels) equal to its
// width, never below `minimum_width`, which is also the narrowest the label lets a layout make
// it. The text breaks at that width. Adds to whatever else watches the label.
void bind_responsive_wrap(QLabel* label, int minimum_width = 120);
// The wrap length bind_responsive_wrap keeps; 0 for an unbound label.
int wrap_length(const QLabel* label);

// The light (default) or the dark ("console") look of a multi-line text area: colours, caret,
// selection, the one-pixel ring that turns accent while focused, and the inner padding.
void style_text_widget(QWidget* widget, bool dark = false);

// The heading of a card: a row (CardBody.TFrame) with the title (CardTitle.TLabel) on the
// left and, when `help_text` is given, a "?" button (Ghost.TButton) on the right that shows
// `help_text` in an information box titled `title`, owned by the card's window, through
// `dialogs`; under the row, when `helper` is given, the explanatory line (CardHelper.TLabel,
// responsive wrap). `widget` is what the caller puts at the top of the card. `dialogs` must
// outlive the heading.
struct CardHeading {
  QWidget* widget = nullptr;
  QLabel* title = nullptr;
  QPushButton* help_button = nullptr;  // null without help_text
  QLabel* helper = nullptr;            // null without helper
};
CardHeading card_heading(QWidget* parent, Dialogs& dialogs, const QString& title,
                         const QString& helper = QString(), const QString& help_text = QString());

// The toolbar of a form tab, added to `layout` with its gap under it: on the right "Вернуть
// сохранённые" (Ghost.TButton) running `revert` and the primary `save_text` running `save`.
// Returns the toolbar's row, whose start takes the tab's own tools.
QHBoxLayout* add_form_toolbar(QWidget* page, QVBoxLayout* layout, const QString& save_text,
                              const std::function<void()>& revert,
                              const std::function<void()>& save);

// The toolbar of a list tab (Toolbar.TFrame): on the left its heading (CardTitle.TLabel) with
// the summary under it (CardHelper.TLabel), on the right the button `first` of role
// `first_role` and the ghost button `second`.
struct ListToolbar {
  QWidget* bar = nullptr;
  QLabel* summary = nullptr;
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
};
ListToolbar list_toolbar(QWidget* parent, const QString& heading, const QString& first,
                         std::string_view first_role, const QString& second);

// A single-line entry at least `width_chars` digits wide with its padding and border.
QLineEdit* char_entry(int width_chars, QWidget* parent);

}  // namespace halvik::desktop
