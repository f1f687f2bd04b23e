// What the tutor reads on the tab "Профиль". The figures of the rating come from the scorer's
// own weights, so the help never disagrees with the scoring.
#pragma once

#include <string>
#include <string_view>

namespace halvik::desktop::texts::profile {

inline constexpr std::string_view SAVE = "Сохранить профиль";
inline constexpr std::string_view INTRO_TITLE = "Как работает профиль и рейтинг";
inline constexpr std::string_view SAVED_LINE =
    "Профиль сохранён. Для работающего мониторинга изменения применятся после перезапуска.";
inline constexpr std::string_view SAVED_TITLE = "Профиль";
inline constexpr std::string_view SAVED_TEXT = "Настройки профиля сохранены.";
inline constexpr std::string_view SAVE_FAILED = "Не удалось сохранить профиль";
inline constexpr std::string_view MARK_FAILED = "Не удалось сохранить отметку справки профиля: ";

inline constexpr std::string_view WORKING_HOURS = "Рабочие часы";
inline constexpr std::string_view HOURS_DASH = "-";
inline constexpr std::string_view MINIMUM_PRICE = "Минимальная цена заказа";
inline constexpr std::string_view MESSAGE = "Сообщение";
inline constexpr std::string_view ADD = "+ Добавить";
inline constexpr std::string_view ADD_RULE = "+ Добавить правило";
inline constexpr std::string_view ADD_INTERVAL = "+ Добавить интервал";
inline constexpr std::string_view FROM_GRADE = "С класса";
inline constexpr std::string_view TO_GRADE = "По класс";
inline constexpr std::string_view ACTION = "Действие / баллы";
inline constexpr std::string_view REJECT = "Отклонить";
inline constexpr std::string_view UNTIL = "До";
inline constexpr std::string_view HOURS_RATING_FROM = "часа - рейтинг от";
// The stored default of an empty threshold list, as the editor shows it.
inline constexpr std::string_view DEFAULT_THRESHOLDS = "до 24 = 0";

// The profile as edited tried on the recorded cards, beside the saved one.
inline constexpr std::string_view CHECK = "Проверить на последних карточках";
inline constexpr std::string_view CHECK_DAY = "за 1 день";
inline constexpr std::string_view CHECK_WEEK = "за 7 дней";
inline constexpr std::string_view CHECK_MONTH = "за 30 дней";
inline constexpr std::string_view CHECKING = "Проверяю…";
inline constexpr std::string_view CHECK_TITLE = "Проверка профиля";
inline constexpr std::string_view CHECK_FAILED = "Не удалось проверить профиль";
inline constexpr std::string_view CHECK_NO_CARDS =
    "В истории нет карточек за выбранный период: проверять не на чем.";
inline constexpr std::string_view CHECK_HEADING = "Изменённый профиль на карточках ";  // за N
inline constexpr std::string_view CHECK_NOTE =
    "Это только проверка: профиль не сохранён, ничего не отправлено.";
inline constexpr std::string_view CHECK_CARDS = "Карточек за период";
inline constexpr std::string_view CHECK_PASS_SAVED = "Проходят с сохранённым профилем";
inline constexpr std::string_view CHECK_PASS_EDITED = "Проходят с изменённым профилем";
inline constexpr std::string_view CHECK_LET_IN = "Теперь проходят";       // (N)
inline constexpr std::string_view CHECK_SHUT_OUT = "Больше не проходят";  // (N)
inline constexpr std::string_view CHECK_NONE = "Таких карточек нет.";
inline constexpr std::string_view CHECK_SEEN = "Замечена";
inline constexpr std::string_view CHECK_CARD = "Карточка";
inline constexpr std::string_view CHECK_PRICE = "Цена";
inline constexpr std::string_view CHECK_SCORES = "Рейтинг: был → стал";
inline constexpr std::string_view CHECK_WAS_REASON = "Что мешало";
inline constexpr std::string_view CHECK_NOW_REASON = "Что мешает теперь";
inline constexpr std::string_view CHECK_CLOSE = "Закрыть";

// "40 баллов с", with the price weight.
std::string price_points_label();
// The introduction to the rating (three paragraphs).
std::string intro_text();

// One card of the tab: its heading, the line under it and the text behind "?".
struct Card {
  std::string title;
  std::string helper;
  std::string help;
};
// The cards, in the order of the tab's table: rating, schedule and prices, subjects, excluded
// words, grades, priority words, thresholds, response text.
enum class ProfileCard {
  RATING,
  SCHEDULE,
  SUBJECTS,
  EXCLUDED,
  GRADES,
  PRIORITY,
  THRESHOLDS,
  RESPONSE
};
Card card(ProfileCard which);

}  // namespace halvik::desktop::texts::profile
