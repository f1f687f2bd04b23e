// The tutor steers the program from the phone: short Russian words to the bot start
// monitoring in a mode, pause it, ask for the status or the day's figures, or change the
// minimum price. Only the owner's chat is obeyed; anyone may ask for their chat identifier,
// which is how the tutor learns what to enter in the connections tab.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvik/adapters/telegram/telegram_api_client.h"
#include "halvik/application/runtime_control.h"
#include "halvik/config/live_settings.h"
#include "halvik/config/settings_repository.h"

namespace halvik::telegram {

struct CommandPollReport {
  int received = 0;    // updates fetched
  int authorized = 0;  // texts from the owner's chat, known or not, besides the id question
  int presses = 0;     // button presses of the owner, answered and handed to the press handler
  int applied = 0;     // commands that changed the control record or the profile
  std::vector<std::string> errors{};  // answers (or the chart) that could not be sent
  std::optional<application::RuntimeControl> control{};  // as stored when the poll ended
  bool profile_changed = false;                          // the minimum price was changed
  bool control_changed = false;                          // a start or stop command was applied

  bool operator==(const CommandPollReport&) const = default;
};

// (cards delivered to Telegram today, automatic responses sent today)
using StatisticsProvider = std::function<std::pair<int, int>()>;
// Draws the seven-day statistics picture as PNG at the given path.
using ChartProvider = std::function<void(const std::filesystem::path&)>;

inline constexpr std::string_view STATISTICS_CHART_CAPTION =
    "Статистика за 7 дней · время компьютера";
// The answer to a press by anyone but the owner, or in another chat.
inline constexpr std::string_view STRANGER_PRESS_ANSWER = "Эти кнопки работают только у владельца.";
// The answer to a press whose data names no card (an older program's button).
inline constexpr std::string_view UNKNOWN_BUTTON_ANSWER = "Эта кнопка больше не действует.";

// A press of a card's button as the Bot API reported it.
struct ButtonPress {
  std::string callback_query_id;
  std::string from_id;  // who pressed
  std::string chat_id;  // the chat of the pressed message
  std::int64_t message_id = 0;
  std::string token;     // the card's approval token from the button's data
  bool approve = false;  // «Откликнуться»; false for «Пропустить»
  bool operator==(const ButtonPress&) const = default;
};
// What the owner is told at once about a press (at most 200 characters).
struct PressAnswer {
  std::string text;
  bool alert = false;  // in a box that needs a tap, rather than at the top of the chat
};
// Takes an owner's press of a well-formed button on the listener's thread and says what to
// answer. It must be quick: the phone shows a spinner until the answer.
using PressHandler = std::function<PressAnswer(const ButtonPress&)>;

// The owner chat's command menu. Telegram takes only Latin letters in command names, so the
// menu carries the Latin spellings the processor also understands.
std::vector<BotCommand> owner_command_menu();
// The card's button data: "approve:<token>" or "reject:<token>", the token 16 hexadecimal
// digits; nullopt for anything else.
std::optional<std::pair<std::string, bool>> parse_button_data(std::string_view data);

class TelegramCommandProcessor {
 public:
  // The control store and the settings editor are not owned and must outlive the processor;
  // without an editor the price command answers that profile changes are not connected.
  TelegramCommandProcessor(config::TelegramSettings settings,
                           application::RuntimeControlStore& control_store,
                           std::shared_ptr<TelegramApiClient> client,
                           config::SettingsEditor* settings_editor = nullptr,
                           StatisticsProvider statistics_provider = {},
                           ChartProvider chart_provider = {}, PressHandler press_handler = {});

  // Fetches and handles every new update. The offset of each update is stored before its
  // command is handled, so no command runs twice, even across a crash. A failed fetch or
  // control store raises; a failed answer is only listed in the report.
  // A button press counts only when both the presser and the pressed message's chat are the
  // owner's; any other press is refused in its answer and changes nothing. Every press is
  // answered (answerCallbackQuery) at once.
  CommandPollReport poll();
  // Sets the owner chat's command menu; raises when Telegram cannot be reached.
  void set_command_menu();

 private:
  void handle_update(const json::Json& update, CommandPollReport& report);
  void handle_press(const json::Json& query, CommandPollReport& report);
  bool is_owner(const std::string& id) const;
  void answer(const std::string& chat_id, const std::string& text, CommandPollReport& report);
  void send_chart(const std::string& chat_id, CommandPollReport& report);
  std::string price_command(const std::string& argument, CommandPollReport& report);
  std::pair<int, int> today_statistics() const;

  config::TelegramSettings settings_;
  application::RuntimeControlStore* control_store_;
  std::shared_ptr<TelegramApiClient> client_;
  config::SettingsEditor* settings_editor_;
  StatisticsProvider statistics_provider_;
  ChartProvider chart_provider_;
  PressHandler press_handler_;
};

// White space collapsed and trimmed, lower case, ё read as е.
std::string normalize_command_text(std::string_view text);
// "Мониторинг включён. Режим: …" or "Мониторинг на паузе. Выбран режим: …" with the mode's
// detail.
std::string command_status_text(const application::RuntimeControl& control);
// The answer to the info command: state, mode, today's figures and the list of commands.
std::string command_info_text(const application::RuntimeControl& control, int cards_today,
                              int responses_today);

}  // namespace halvik::telegram
