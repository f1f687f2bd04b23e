// What the tutor reads on the tab "Очередь" and in the feed lines of a delivery retry.
#pragma once

#include <string_view>

namespace halvik::desktop::texts::queue {

inline constexpr std::string_view HEADING = "Очередь доставки";
inline constexpr std::string_view NOT_CHECKED = "Очередь ещё не проверялась";
inline constexpr std::string_view REFRESH = "Обновить";
inline constexpr std::string_view RETRY = "Повторить доставку";
inline constexpr std::string_view CREATED = "Создано";
inline constexpr std::string_view KIND = "Тип";
inline constexpr std::string_view CARD = "Карточка";
inline constexpr std::string_view STATUS = "Статус";
inline constexpr std::string_view LAST_ERROR = "Последняя ошибка";

inline constexpr std::string_view RETRY_STARTED = "Запущена повторная доставка очереди.";
inline constexpr std::string_view FLUSHED = "Очередь: сообщений отправлено ";  // N, осталось N.
inline constexpr std::string_view DELIVERY_ERROR = "Ошибка доставки: ";
inline constexpr std::string_view FAILED_LINE = "Не удалось обработать очередь: ";
inline constexpr std::string_view FAILED_TITLE = "Очередь";

}  // namespace halvik::desktop::texts::queue
