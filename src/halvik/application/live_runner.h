// One check of the marketplace as the monitoring thread runs it: deliver what waits in the
// Telegram outbox, run one engine cycle, deliver again, so that the cycle's notifications
// leave at once and both deliveries can be shown. No loop or timer of its own.
#pragma once

#include <optional>
#include <string>

#include "halvik/application/engine.h"
#include "halvik/domain/records.h"
#include "halvik/support/time.h"

namespace halvik::application {

// What one delivery pass over the outbox did.
struct TelegramDeliveryReport {
  int sent_messages = 0;    // successful sends, one per record and chat
  int delivered_items = 0;  // records that became "delivered" in this pass
  int pending_items = 0;    // records still "pending" when the pass ended
  std::string error;        // "{type}: {message}" of the send that stopped the pass, or empty

  bool operator==(const TelegramDeliveryReport&) const = default;
};

// The batch of one delivery pass around an engine cycle.
inline constexpr int OUTBOX_FLUSH_LIMIT = 20;

// Delivers pending outbox records. A delivery that fails is reported, not raised; what is
// raised (an unreadable or unwritable outbox) is left to the caller.
class OutboxDelivery {
 public:
  virtual ~OutboxDelivery() = default;
  virtual TelegramDeliveryReport flush(int limit = OUTBOX_FLUSH_LIMIT) = 0;
};

struct LiveCycleResult {
  domain::CycleReport cycle;
  TelegramDeliveryReport telegram_before;
  TelegramDeliveryReport telegram_after;

  bool operator==(const LiveCycleResult&) const = default;
};

class LiveRunner {
 public:
  // Neither is owned; both must outlive the runner. The owner may change the engine's mode,
  // notifier and profile and the delivery's settings between cycles.
  LiveRunner(Halvik& assistant, OutboxDelivery& telegram_worker)
      : assistant_(assistant), telegram_worker_(telegram_worker) {}

  Halvik& assistant() { return assistant_; }
  OutboxDelivery& telegram_worker() { return telegram_worker_; }

  // Flush, cycle at `now` (default: the local time with its UTC offset), flush again.
  // Nothing is caught: an error of the second flush loses the cycle's report, though every
  // state change of the cycle is already saved.
  LiveCycleResult run_cycle(const std::optional<time::DateTime>& now = std::nullopt);

 private:
  Halvik& assistant_;
  OutboxDelivery& telegram_worker_;
};

}  // namespace halvik::application
