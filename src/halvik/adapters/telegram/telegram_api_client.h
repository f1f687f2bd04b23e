// The program's only road to the Telegram Bot API, over HTTPS (optionally through a proxy):
// messages and pictures with buttons under them, edits of sent messages, getUpdates, the
// answers to button presses and the chat's command menu. Every failure the client
// recognises is raised as TelegramDeliveryError, which carries what the Bot API said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/config/live_settings.h"
#include "halvik/support/errors.h"
#include "halvik/support/json.h"

namespace halvik::telegram {

inline constexpr std::string_view TELEGRAM_API_BASE = "https://api.telegram.org";
// Telegram measures both limits in UTF-16 code units.
inline constexpr std::size_t TELEGRAM_TEXT_LIMIT = 4096;
inline constexpr std::size_t TELEGRAM_CAPTION_LIMIT = 1024;
// The text of an answer to a button press, in characters.
inline constexpr std::size_t TELEGRAM_PRESS_ANSWER_LIMIT = 200;
inline constexpr double TELEGRAM_DEFAULT_TIMEOUT_SECONDS = 5.0;
// The longest time-out a request is given, whatever the settings say: a setting of 1e300
// seconds must not turn into no time-out at all.
inline constexpr double TELEGRAM_MAXIMUM_TIMEOUT_SECONDS = 600.0;
// Telegram takes about one message a second into one chat; more earns HTTP 429.
inline constexpr double TELEGRAM_MESSAGE_INTERVAL_SECONDS = 1.0;

class TelegramDeliveryError : public NamedError {
 public:
  // A failure without a verdict of the Bot API: network, time-out, an answer of no known form.
  explicit TelegramDeliveryError(const std::string& message) : NamedError(message) {}
  // A refusal: the HTTP status or the answer's error_code, the answer's description (the
  // token taken out) and, for 429, how many seconds Telegram asks to wait.
  TelegramDeliveryError(const std::string& message, int error_code, std::string description,
                        std::optional<double> retry_after = std::nullopt)
      : NamedError(message),
        error_code_(error_code),
        description_(std::move(description)),
        retry_after_(retry_after) {}
  const char* type_name() const noexcept override { return "TelegramDeliveryError"; }

  int error_code() const { return error_code_; }  // 0 when the Bot API gave no code
  const std::string& description() const { return description_; }
  std::optional<double> retry_after() const { return retry_after_; }

 private:
  int error_code_ = 0;
  std::string description_;
  std::optional<double> retry_after_;
};

// A button under a message: pressing sends `callback_data` back to the bot (1 to 64 bytes),
// or, for a link button (empty callback_data), opens `url`.
struct InlineButton {
  std::string text;
  std::string callback_data{};
  std::string url{};
  bool operator==(const InlineButton&) const = default;
};
// Rows of buttons, as Telegram draws them; empty means none.
using InlineKeyboard = std::vector<std::vector<InlineButton>>;

// One entry of the chat's command menu: a name of 1 to 32 lower-case Latin letters, digits
// and underscores, without the slash, and a description of 1 to 256 characters.
struct BotCommand {
  std::string command;
  std::string description;
  bool operator==(const BotCommand&) const = default;
};

// What the outbox delivery sends through. Pictures, buttons, message identifiers and edits
// are optional: the plain text send is all a client must offer, and the delivery falls back
// to it for whatever a client lacks.
class TelegramClient {
 public:
  virtual ~TelegramClient() = default;
  virtual void send_message(const std::string& chat_id, const std::string& text) = 0;
  virtual bool offers_photo() const { return false; }
  virtual void send_photo(const std::string& chat_id, const std::filesystem::path& photo_path,
                          const std::string& caption);

  // The sends with buttons; they answer the new message's identifier, 0 when the client does
  // not learn it. By default the plain sends, without the buttons.
  virtual std::int64_t send_message_with_buttons(const std::string& chat_id,
                                                 const std::string& text,
                                                 const InlineKeyboard& keyboard);
  virtual std::int64_t send_photo_with_buttons(const std::string& chat_id,
                                               const std::filesystem::path& photo_path,
                                               const std::string& caption,
                                               const InlineKeyboard& keyboard);

  // Edits of a sent message: its text (its caption when `caption`, for a picture) together
  // with its buttons, and its buttons alone. Without them results go as new messages.
  virtual bool offers_edits() const { return false; }
  virtual void edit_message(const std::string& chat_id, std::int64_t message_id, bool caption,
                            const std::string& text, const InlineKeyboard& keyboard);
  virtual void edit_buttons(const std::string& chat_id, std::int64_t message_id,
                            const InlineKeyboard& keyboard);

  // The least time between two messages (sends and edits) to one chat; 0: no pacing.
  virtual double message_interval_seconds() const { return 0; }
};

// Where the client connects. The token is never part of either address.
struct TelegramEndpoint {
  std::string base_address = std::string(TELEGRAM_API_BASE);  // scheme, host, optional port
  std::string proxy{};  // http://, https:// or socks5:// as libcurl takes it; empty: none
  // A PEM file of certificate authorities to trust instead of the system's (for a private Bot
  // API server); empty means the system's own store.
  std::filesystem::path trusted_authorities{};
};

// Keeps one connection for its life: one libcurl handle, reused by every call, so a listener
// polling every few seconds costs one request, not a new TLS session each time. Calls are
// serialised by the client; use one client per thread for parallel requests.
class TelegramApiClient : public TelegramClient {
 public:
  // A time-out that is not a positive number, or an empty base address, fails with
  // std::invalid_argument.
  explicit TelegramApiClient(std::string bot_token,
                             double timeout_seconds = TELEGRAM_DEFAULT_TIMEOUT_SECONDS,
                             std::string base_address = std::string(TELEGRAM_API_BASE),
                             std::filesystem::path trusted_authorities = {});
  TelegramApiClient(std::string bot_token, double timeout_seconds, TelegramEndpoint endpoint);
  ~TelegramApiClient() override;
  TelegramApiClient(const TelegramApiClient&) = delete;
  TelegramApiClient& operator=(const TelegramApiClient&) = delete;

  // Texts longer than TELEGRAM_TEXT_LIMIT are cut, not split.
  void send_message(const std::string& chat_id, const std::string& text) override;
  bool offers_photo() const override { return true; }
  // The file is read before the request; a file that cannot be read fails with
  // std::filesystem::filesystem_error. Captions are cut to TELEGRAM_CAPTION_LIMIT.
  void send_photo(const std::string& chat_id, const std::filesystem::path& photo_path,
                  const std::string& caption) override;
  std::int64_t send_message_with_buttons(const std::string& chat_id, const std::string& text,
                                         const InlineKeyboard& keyboard) override;
  std::int64_t send_photo_with_buttons(const std::string& chat_id,
                                       const std::filesystem::path& photo_path,
                                       const std::string& caption,
                                       const InlineKeyboard& keyboard) override;
  bool offers_edits() const override { return true; }
  // editMessageCaption or editMessageText; texts cut to their limits.
  void edit_message(const std::string& chat_id, std::int64_t message_id, bool caption,
                    const std::string& text, const InlineKeyboard& keyboard) override;
  // editMessageReplyMarkup; an empty keyboard removes the buttons.
  void edit_buttons(const std::string& chat_id, std::int64_t message_id,
                    const InlineKeyboard& keyboard) override;
  double message_interval_seconds() const override { return message_interval_; }
  void set_message_interval(double seconds) { message_interval_ = seconds; }

  // The update objects of the answer, in order; non-object elements are dropped. Asks for
  // messages and button presses.
  std::vector<json::Json> get_updates(std::int64_t offset, int timeout = 0);
  // Stops the spinner on a pressed button; `text` (cut to 200 characters) shows at the top
  // of the chat, or in a box that needs a tap with `alert`.
  void answer_callback_query(const std::string& callback_query_id, const std::string& text,
                             bool alert = false);
  // The command menu of one chat.
  void set_my_commands(const std::vector<BotCommand>& commands, const std::string& chat_id);

  double timeout_seconds() const { return timeout_seconds_; }
  const std::string& base_address() const { return endpoint_.base_address; }
  const std::string& proxy() const { return endpoint_.proxy; }

 private:
  struct Connection;
  json::Json call(std::string_view method, const std::string& content_type, const std::string& body,
                  double timeout_seconds) const;
  [[noreturn]] void fail(std::string_view method, std::string_view reason) const;
  std::string redacted(std::string text) const;

  // Kept private and out of every message: it is the bot's password.
  std::string bot_token_;
  double timeout_seconds_;
  TelegramEndpoint endpoint_;
  double message_interval_ = TELEGRAM_MESSAGE_INTERVAL_SECONDS;
  mutable std::mutex connection_lock_;
  mutable std::unique_ptr<Connection> connection_;
};

// The settings with `base` as their Bot API address when they name none.
config::TelegramSettings with_api_base(config::TelegramSettings settings, std::string_view base);

// A client for these settings: their token, time-out, Bot API address (`fallback_base` when
// the settings name none) and proxy.
std::shared_ptr<TelegramApiClient> make_api_client(
    const config::TelegramSettings& settings, std::string_view fallback_base = TELEGRAM_API_BASE);

// The request bodies, byte for byte.
std::string message_body(const std::string& chat_id, const std::string& text,
                         const InlineKeyboard& keyboard = {});
std::string updates_body(std::int64_t offset, int timeout);
// {"inline_keyboard": [[{"text": …, "callback_data": …} or {"text": …, "url": …}, …], …]}
json::Json keyboard_json(const InlineKeyboard& keyboard);
// "----Halvik" followed by the 32 hexadecimal digits of a fresh random UUID.
std::string new_multipart_boundary();
// With a keyboard, a reply_markup text field holding its JSON goes after the caption.
std::string photo_body(const std::string& boundary, const std::string& chat_id,
                       const std::string& caption, const std::string& file_name,
                       std::string_view file_bytes, const InlineKeyboard& keyboard = {});
// The media type a file name's extension stands for; "application/octet-stream" if unknown.
std::string media_type_for(const std::filesystem::path& file_name);
// The time-out of one getUpdates request: a long poll is never cut by the client.
double updates_timeout_seconds(double timeout_seconds, int poll_timeout);
// The time-out handed to the HTTP client: at most TELEGRAM_MAXIMUM_TIMEOUT_SECONDS.
double request_timeout_seconds(double timeout_seconds);

}  // namespace halvik::telegram
