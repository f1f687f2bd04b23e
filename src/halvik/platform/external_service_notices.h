// Acknowledgements of the one-time notices shown before the program first connects to an
// outside service for the tutor: the marketplace ("profi") and Telegram ("telegram").
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "halvik/support/time.h"

namespace halvik::platform {

struct ServiceText {
  std::string_view service;
  std::string_view text;
};

inline constexpr std::array<ServiceText, 2> NOTICE_TITLES = {{
    {"profi", "Подключение Profi"},
    {"telegram", "Подключение Telegram"},
}};

// Paragraphs are separated by an empty line. These keys are the only known services.
inline constexpr std::array<ServiceText, 2> NOTICE_MESSAGES = {{
    {"profi",
     "Сейчас откроется сайт Profi. Войдите в свой аккаунт самостоятельно - логин и пароль "
     "вводятся только на стороне Profi.\n\n"
     "Halvik сохранит браузерную сессию локально на этом компьютере. Она используется, чтобы "
     "просматривать доступные вам заказы и выполнять только те действия, которые вы выбрали в "
     "программе."},
    {"telegram",
     "Для подключения укажите токен Telegram-бота и ID разрешённого чата.\n\n"
     "Halvik хранит эти данные локально на этом компьютере и использует их только для отправки "
     "уведомлений и обработки команд Halvik."},
}};

// The acknowledgements live under the member "external_service_notices" of a JSON object;
// other members of the file are kept on rewrite. An unreadable or malformed file counts as
// no acknowledgement. Both operations throw halvik::ValueError for an unknown service;
// acknowledge throws std::filesystem::filesystem_error when the file cannot be written, and
// then leaves the old file as it was.
class ExternalServiceNoticeStore {
 public:
  using Clock = std::function<time::DateTime()>;

  explicit ExternalServiceNoticeStore(std::filesystem::path path, Clock clock = time::now_utc);

  bool acknowledged(std::string_view service) const;
  void acknowledge(std::string_view service);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Clock clock_;
};

}  // namespace halvik::platform
