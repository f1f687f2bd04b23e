// Delivers the notification outbox to the tutor's chat, the way Telegram expects: at most one
// message a second to a chat, in order; a "retry after" waited out and the message sent
// again; a picture Telegram will not take sent as text; a record Telegram refuses for good
// failed after three refusals of one kind, so the records behind it go on. Cards that
// passed the filters carry buttons, and the result of a press is written into the card's
// own message.
//
// Delivery state lives in the file. Every send is first written, synced, to a small journal
// beside the outbox ("<outbox>.sent"), and the outbox itself is rewritten once per flush
// (and every few seconds of a long one). A chat that received a record therefore never
// receives it again, even after a crash: the next flush takes the journal in before it
// sends anything.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/adapters/telegram/telegram_api_client.h"
#include "halvik/application/live_runner.h"
#include "halvik/config/live_settings.h"
#include "halvik/ports/ports.h"
#include "halvik/support/json.h"

namespace halvik::telegram {

using application::TelegramDeliveryReport;

inline constexpr std::string_view EMPTY_NOTIFICATION_ERROR = "notification message is empty";
// The status of a record Telegram refused REFUSALS_BEFORE_FAILED times in a row, for the same
// reason; final, like "delivered" and "invalid".
inline constexpr std::string_view FAILED_STATUS = "failed";
inline constexpr int REFUSALS_BEFORE_FAILED = 3;
// The longest "retry after" a flush waits out; a longer one ends the flush, and the next
// flushes send nothing until it has passed.
inline constexpr double LONGEST_RATE_WAIT_SECONDS = 30.0;
// How often a long flush (paced at a message a second) writes its progress into the outbox.
inline constexpr double CHECKPOINT_SECONDS = 5.0;

// How a flush waits: for a chat's pace and for Telegram's "retry after".
struct DeliveryTiming {
  // Seconds on a clock that never goes back.
  std::function<double()> monotonic;
  // Waits up to `seconds`; true when delivery must end at once (its worker is stopping).
  std::function<bool(double)> wait;

  // The steady clock and plain sleeps: nothing stops a flush early.
  static DeliveryTiming real();
};

// The journal of sends beside an outbox.
std::filesystem::path delivery_journal_path(const std::filesystem::path& outbox);

// The buttons under a record, by its kind, when the settings ask for buttons: a card that
// passed the filters (notify mode's "qualified", approval mode's "approval_required", manual
// mode's prepared form) gets «Откликнуться» (approve:<token>), «Пропустить»
// (reject:<token>) and «Открыть заказ» (its address); any other card only the link. None
// without an http(s) address and without buttons asked for.
InlineKeyboard record_keyboard(const json::Json& record, bool card_buttons);
// The last line a press's result writes into the card: «✅ Отклик отправлен 12:03»,
// «⏭ Пропущено 12:03» or «⚠ Не удалось: …», from an "approval_result" record.
std::string press_result_line(const json::Json& record);

// Used by one thread at a time: the monitoring thread builds its own, the queue tab a fresh
// one per delivery. Flushes in one process never overlap; appends to the outbox go on while
// a flush waits for Telegram.
class TelegramOutboxWorker : public application::OutboxDelivery {
 public:
  // Without a client, a TelegramApiClient is built from the settings (token, time-out,
  // address, proxy) and follows their changes. delivered_at and the prune use `clock`
  // (default: the computer's clock); `timing` paces the sends (default: real time).
  TelegramOutboxWorker(std::filesystem::path path, config::TelegramSettings settings,
                       std::shared_ptr<TelegramClient> client = nullptr,
                       std::shared_ptr<const ports::Clock> clock = nullptr,
                       DeliveryTiming timing = DeliveryTiming::real());

  const std::filesystem::path& path() const { return path_; }
  const config::TelegramSettings& settings() const { return settings_; }
  const std::shared_ptr<TelegramClient>& client() const { return client_; }
  // Takes effect from the next flush. A client given to the constructor is kept.
  void set_settings(config::TelegramSettings settings);

  // Sends at most `limit` pending records, oldest first. A failed send stops the pass and is
  // reported, not raised (a record refused for good is failed and the pass goes on); an
  // outbox that cannot be read or rewritten raises, leaving the old or the new whole file.
  // Waits while another flush of this process runs.
  TelegramDeliveryReport flush(int limit = application::OUTBOX_FLUSH_LIMIT) override;
  // The same, unless another flush runs at this moment: then nothing, at once.
  std::optional<TelegramDeliveryReport> flush_if_idle(int limit = application::OUTBOX_FLUSH_LIMIT);

 private:
  class Pass;
  TelegramDeliveryReport run(int limit);

  std::filesystem::path path_;
  config::TelegramSettings settings_;
  std::shared_ptr<TelegramClient> client_;
  bool own_client_ = false;
  std::shared_ptr<const ports::Clock> clock_;
  DeliveryTiming timing_;
  // When each chat last got a message from this worker, on timing_.monotonic.
  std::map<std::string, double> last_message_at_;
  // Telegram asked for a long pause: nothing is sent before this time (timing_.monotonic).
  std::optional<double> quiet_until_;
  std::string quiet_error_;
};

}  // namespace halvik::telegram
