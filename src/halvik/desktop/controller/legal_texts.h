// What the tutor reads on the tabs "Политика конфиденциальности" and "Контакты", and in the
// acceptance dialog and the documents viewer.
#pragma once

#include <string_view>

namespace halvik::desktop::texts::legal {

inline constexpr std::string_view TAB_HEADING = "Политика конфиденциальности и условия";
inline constexpr std::string_view TAB_HELPER = "Актуальные юридические документы доступны здесь.";
inline constexpr std::string_view REVISION = "Редакция ";  // and the version
inline constexpr std::string_view BUNDLE =
    "В комплект входят Условия использования, Политика конфиденциальности и Карта обрабатываемых "
    "данных.";
inline constexpr std::string_view OPEN = "Открыть документы";

inline constexpr std::string_view ACCEPT_WINDOW = "Halvik - перед началом работы";
inline constexpr std::string_view ACCEPT_HEADING = "Перед началом работы";
inline constexpr std::string_view ACCEPT_INTRO =
    "Halvik - независимая программа для работы с Profi и Telegram. Сессия Profi, настройки, "
    "Telegram-токен и рабочая история хранятся на этом компьютере и не отправляются разработчику "
    "автоматически.";
inline constexpr std::string_view LINK_TERMS = "Условия использования";
inline constexpr std::string_view LINK_PRIVACY = "Политика конфиденциальности";
inline constexpr std::string_view LINK_DATA_MAP = "Какие данные и где хранятся";
inline constexpr std::string_view POLICY_NOTE =
    "Политика конфиденциальности предоставляется для ознакомления. Отдельное общее согласие на "
    "обработку персональных данных здесь не запрашивается.";
inline constexpr std::string_view TICK = "Я прочитал(а) и принимаю Условия использования Halvik";
inline constexpr std::string_view ACCEPT = "Принять и продолжить";
inline constexpr std::string_view LEAVE = "Выйти";

inline constexpr std::string_view VIEWER_WINDOW = "Halvik - документы, редакция ";
inline constexpr std::string_view VIEWER_HEADING = "Юридические документы · редакция ";
inline constexpr std::string_view TAB_TERMS = "Условия использования";
inline constexpr std::string_view TAB_PRIVACY = "Политика конфиденциальности";
inline constexpr std::string_view TAB_DATA_MAP = "Карта данных";
inline constexpr std::string_view CLOSE = "Закрыть";

inline constexpr std::string_view NOTICE_WINDOW = "Halvik - ";  // and the notice's title
inline constexpr std::string_view CONTINUE = "Продолжить";
inline constexpr std::string_view CANCEL = "Отмена";

}  // namespace halvik::desktop::texts::legal

namespace halvik::desktop::texts::contacts {

inline constexpr std::string_view HEADING = "Контакты";
inline constexpr std::string_view HELPER =
    "По этим контактам можно задать вопрос о работе программы и направить юридически значимое "
    "сообщение.";
inline constexpr std::string_view PROVIDER = "Исполнитель";
inline constexpr std::string_view EMAIL = "Email";
inline constexpr std::string_view COPY = "Копировать";
inline constexpr std::string_view COPIED = " скопирован.";  // after the label
inline constexpr std::string_view COPY_TITLE = "Копирование";
inline constexpr std::string_view NOTHING_TO_COPY = "Пока нечего копировать.";

}  // namespace halvik::desktop::texts::contacts
