// What the tutor reads on the tab "Мониторинг" and in the feed lines its controls write.
#pragma once

#include <string_view>

namespace halvik::desktop::texts::monitor {

inline constexpr std::string_view START = "▶  Запустить";
inline constexpr std::string_view STOP = "■  Остановить";
inline constexpr std::string_view MODE_CARD = "Режим работы";
inline constexpr std::string_view MODE_NOTIFY = "Транслятор";
inline constexpr std::string_view MODE_MANUAL = "Ручной";
inline constexpr std::string_view MODE_AUTO = "Автомат";
inline constexpr std::string_view DESCRIPTION_NOTIFY =
    "Подходящие карточки только отправляются в Telegram; на Profi ничего не нажимается.";
inline constexpr std::string_view DESCRIPTION_MANUAL =
    "Бот открывает заказ, выбирает комиссию и заполняет текст, но не отправляет его.";
inline constexpr std::string_view DESCRIPTION_AUTO =
    "Бот открывает подходящий заказ, выбирает комиссию, заполняет текст отклика и сам нажимает "
    "«Отправить сообщение».";
inline constexpr std::string_view TIMER_ICON = "◷";
inline constexpr std::string_view NEXT_CHECK = "Следующая проверка";
inline constexpr std::string_view LAST_CYCLE = "Последний цикл";
inline constexpr std::string_view TODAY = "Статистика за сегодня";
inline constexpr std::string_view FETCHED = "Карточек";
inline constexpr std::string_view QUALIFIED = "Подходящих";
inline constexpr std::string_view FRESH = "Новых";
inline constexpr std::string_view ACTIONS = "Автоотклики сегодня";
inline constexpr std::string_view SENT = "Карточек в Telegram";
inline constexpr std::string_view PENDING = "В очереди сейчас";
inline constexpr std::string_view FEED = "История работы";
inline constexpr std::string_view CLEAR = "Очистить";
inline constexpr std::string_view COPY_DIAGNOSTICS = "Копировать диагностику";

// Statuses.
inline constexpr std::string_view STOPPED = "Остановлен";
inline constexpr std::string_view STARTING = "Запускается…";
inline constexpr std::string_view CHECKING_BROWSER = "Проверяю браузер…";
inline constexpr std::string_view RUNNING = "Работает · ";  // and the mode's label
inline constexpr std::string_view LOGIN_NEEDED = "Нужен вход в Profi";
// The next check.
inline constexpr std::string_view NOW = "Сейчас";
inline constexpr std::string_view NONE = "-";

// Boxes and feed lines.
inline constexpr std::string_view AUTO_TITLE = "Автоматический режим";
inline constexpr std::string_view AUTO_QUESTION =
    "В автоматическом режиме бот сам выбирает комиссию, вставляет шаблон и нажимает «Отправить "
    "сообщение». Включить его?";
inline constexpr std::string_view MODE_CHOSEN = "Выбран режим: ";  // "{label}."
inline constexpr std::string_view LOG_IN_TITLE = "Войдите в Profi";
inline constexpr std::string_view LOG_IN_TEXT =
    "Теперь войдите в Profi на вкладке «Подключения» и сохраните вход.";
inline constexpr std::string_view LOGIN_RUNNING_TITLE = "Вход в Profi";
inline constexpr std::string_view LOGIN_RUNNING_TEXT = "Сначала заверши вход в Profi.";
inline constexpr std::string_view RESUMING = "Запуск: проверяю браузер. Режим: ";  // "{label}."
inline constexpr std::string_view PAUSED =
    "Мониторинг поставлен на паузу. Telegram-команды продолжают работать.";
inline constexpr std::string_view SESSION_EXPIRED_TITLE = "Требуется вход";
inline constexpr std::string_view SESSION_EXPIRED_TEXT =
    "Сессия Profi истекла. На вкладке «Подключения» нажмите «Войти в Profi», авторизуйтесь и "
    "сохраните вход.";
inline constexpr std::string_view FATAL_LINE = "Критическая ошибка: ";
inline constexpr std::string_view FATAL_TITLE = "Мониторинг остановлен";
inline constexpr std::string_view STOPPED_LINE = "Мониторинг остановлен.";
inline constexpr std::string_view TELEGRAM_WARNING_TITLE = "Telegram не настроен";
inline constexpr std::string_view TELEGRAM_WARNING_TEXT =
    "Доставка и команды Telegram включены, но не указаны токен бота и ID чата. Заполните их либо "
    "снимите галочку «Включить доставку и команды», если нужны только автоотклики без "
    "Telegram.\n\nНастройки находятся на вкладке «Подключения».";
inline constexpr std::string_view WARNING_CLOSE = "Понятно";

inline constexpr std::string_view CLEAR_TITLE = "Очистить историю";
inline constexpr std::string_view CLEAR_QUESTION =
    "Удалить историю работы и технический журнал на этом компьютере?";
inline constexpr std::string_view DIAGNOSTICS_TITLE = "Диагностика";
inline constexpr std::string_view DIAGNOSTICS_FAILED = "Не удалось скопировать диагностику: ";
inline constexpr std::string_view DIAGNOSTICS_COPIED =
    "Диагностика без токенов и персональных данных скопирована в буфер обмена.";

}  // namespace halvik::desktop::texts::monitor
