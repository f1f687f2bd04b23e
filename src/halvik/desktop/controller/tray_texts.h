// What the tutor reads in the tray: the icon's menu and tooltip, and the desktop
// notifications of suitable cards.
#pragma once

#include <string_view>

namespace halvik::desktop::texts::tray {

inline constexpr std::string_view OPEN = "Открыть окно";
inline constexpr std::string_view START = "Запустить мониторинг";
inline constexpr std::string_view STOP = "Остановить мониторинг";
inline constexpr std::string_view MODE = "Режим: ";  // and the mode's label
inline constexpr std::string_view QUIT = "Выход";
inline constexpr std::string_view TOOLTIP_NEXT = "Следующая проверка: ";

inline constexpr std::string_view STILL_RUNNING_TITLE = "Halvik работает в трее";
inline constexpr std::string_view STILL_RUNNING_TEXT =
    "Мониторинг продолжается. Открыть окно или выйти можно из меню этого значка.";

// A card that passed the filters: its subject (or title) as the heading, then the title, the
// price and the score.
inline constexpr std::string_view CARD_HEADING = "Подходящая карточка: ";
inline constexpr std::string_view CARD_SCORE = "рейтинг ";  // N/100
inline constexpr std::string_view OPEN_CARD = "Открыть";

}  // namespace halvik::desktop::texts::tray
