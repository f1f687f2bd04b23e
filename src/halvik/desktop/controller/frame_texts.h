// What the tutor reads on the window's frame: its title, the header band, the tab names and the
// texts shared by several tabs. One table, so tests name a text instead of repeating it.
#pragma once

#include <string_view>

namespace halvik::desktop::texts::frame {

inline constexpr std::string_view TITLE = "Halvik - бот для репетитора";
inline constexpr std::string_view MONOGRAM = "HV";
inline constexpr std::string_view HEADER_TITLE = "Halvik";
inline constexpr std::string_view HEADER_SUBTITLE =
    "Умный мониторинг заказов и управление откликами";

inline constexpr std::string_view TAB_MONITOR = "Мониторинг";
inline constexpr std::string_view TAB_PROFILE = "Профиль";
inline constexpr std::string_view TAB_CONNECTIONS = "Подключения";
inline constexpr std::string_view TAB_QUEUE = "Очередь";
inline constexpr std::string_view TAB_HISTORY = "История";
inline constexpr std::string_view TAB_LEGAL = "Политика конфиденциальности";
inline constexpr std::string_view TAB_CONTACTS = "Контакты";

// The toolbars of the two form tabs.
inline constexpr std::string_view REVERT = "Вернуть сохранённые";

inline constexpr std::string_view CONFIGURATION_ERROR = "Ошибка конфигурации";
inline constexpr std::string_view LOAD_FAILED = "Ошибка загрузки настроек: ";
inline constexpr std::string_view STARTED = "GUI запущен. Настройки загружены.";
// "…«{kind}»: {error type}: {message}"
inline constexpr std::string_view INTERNAL_ERROR = "Внутренняя ошибка интерфейса при обработке «";

inline constexpr std::string_view NOTICE_SAVE_FAILED = "Не удалось сохранить ознакомление";
inline constexpr std::string_view CHECK_DATA_FOLDER =
    "Проверьте доступ к папке данных приложения:\n";
inline constexpr std::string_view CONSENT_SAVE_FAILED = "Не удалось сохранить согласие";

inline constexpr std::string_view HELP_BUTTON = "?";
inline constexpr std::string_view REMOVE_ROW = "−";
inline constexpr std::string_view OK = "OK";
inline constexpr std::string_view YES = "Да";
inline constexpr std::string_view NO = "Нет";

}  // namespace halvik::desktop::texts::frame
