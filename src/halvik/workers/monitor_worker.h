// The two long-lived background workers of the desktop: the monitoring worker, which owns
// the browser and the engine and runs the cycles, and the Telegram command listener. They
// touch no widget: everything the window shows reaches it as events on one queue, and the
// runtime control record is the channel the other way.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "halvik/application/runtime_control.h"
#include "halvik/config/installed_layout.h"
#include "halvik/config/live_settings.h"
#include "halvik/config/settings_repository.h"
#include "halvik/ports/ports.h"
#include "halvik/support/time.h"
#include "halvik/workers/events.h"
#include "halvik/workers/press_queue.h"

namespace halvik::workers {

// Time as the workers see it. Production uses the wall clock, a real random draw and real
// waits; tests put in a clock that advances by itself so hours pass in milliseconds.
struct WorkerClock {
  std::function<time::DateTime()> now;            // local time with its offset
  std::function<double(double, double)> uniform;  // a draw in [low, high]
  // Waits up to `seconds` on the flag; true when the flag is set.
  std::function<bool(StopFlag&, double)> wait;
  // As wait, but also ends as soon as a press is waiting on the queue; returns the seconds
  // it waited. Without it the monitoring worker takes presses after each whole wait.
  std::function<double(StopFlag&, PressQueue&, double)> wait_or_press{};

  static WorkerClock real();
};

// The marketplace as the monitoring worker drives it, opened once per worker life.
struct MarketplaceSession {
  std::shared_ptr<ports::CandidateSource> source;
  std::shared_ptr<ports::ActionGateway> gateway;
  std::function<bool()> ensure_browser_open;  // reopens a browser closed by hand; true if so
  std::function<void()> close;                // saves the session; never throws
};
// Opens the marketplace for one worker life; the clock is the worker's.
using MarketplaceFactory = std::function<MarketplaceSession(
    const config::LiveSettings&, const config::DesktopPaths&, std::shared_ptr<const ports::Clock>)>;

// The real marketplace: the browser card source (started here) and its response gateway,
// with the pictures in the runtime folder's "screenshots", both on `clock`.
MarketplaceSession open_profi_marketplace(const config::LiveSettings& settings,
                                          const config::DesktopPaths& paths,
                                          std::shared_ptr<const ports::Clock> clock);

// What the window holds for its workers.
struct WorkerContext {
  EventQueue& events;
  application::RuntimeControlStore& control_store;
  config::DesktopSettingsRepository& repository;
  config::DesktopPaths paths;
  WorkerClock clock = WorkerClock::real();
  MarketplaceFactory marketplace = open_profi_marketplace;
  // Scheme and host of the Bot API (a local stand-in in tests).
  std::string bot_api_base = "https://api.telegram.org";
  // Tells the command listener whether a monitoring worker is alive.
  std::function<bool()> monitor_alive = [] { return false; };
  // Draws the seven-day chart of the outbox (first path) into a picture file (second path)
  // as of the given time. The caller passes the real drawing, which needs a toolkit this
  // layer does not link; without one the statistics answer goes without its picture.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, time::DateTime)>
      statistics_chart{};
  // Presses of the cards' buttons: the command listener pushes, the monitoring worker carries
  // them out. Owned by whoever owns the context; null where no listener runs.
  PressQueue* presses = nullptr;
};

// Sent to each of the owner's chats when monitoring ends because Profi asks for a login.
inline constexpr std::string_view SESSION_EXPIRED_TEXT =
    "Halvik: сессия Profi истекла, мониторинг остановлен. Откройте Halvik, на вкладке "
    "«Подключения» нажмите «Войти в Profi», сохраните вход и снова запустите мониторинг.";

// A notifier that drops everything: used while Telegram is switched off, so nothing is
// queued for later.
class DiscardingNotifier : public ports::Notifier {
 public:
  void publish(const domain::Notification&) override {}
};

// The monitoring worker's whole life; returns after putting "monitor_stopped".
//
// A stop stored in the control record is obeyed at the next card: the check under way ends
// there (its feed says so), the cards it did not reach are left for the next check, and an
// action already started is finished and reported first. Presses of the cards' buttons
// (context.presses) are carried out by this worker, which owns the browser: right after the
// current card during a check, at once while it sleeps, waits for working hours or is paused
// (within 3 seconds with a clock that has no wait_or_press); approvals are refused while
// monitoring is stopped, rejections are not. At set-up it first finishes what a killed
// worker left: owed notifications, responses cut short, decisions not carried out.
void monitor_worker(WorkerContext& context, StopFlag& monitor_stop);
// The answer the command listener gives a press of a card's button at once
// (answerCallbackQuery), judged from the state file as it is now. It only reads, so it is
// safe beside the monitoring worker, whose own judgment when it takes the press counts.
// `hand_over`: whether to push the press onto context.presses; not when nothing can come of
// it (the card is answered, rejected, too old or unknown), when no monitoring worker runs to
// carry it out, or for an approval while monitoring is stopped. The card stays pressable
// in those last two cases. Never throws: a state that cannot be read hands the press over
// and lets the worker judge.
struct PressAnswer {
  std::string text;
  bool hand_over = false;
  bool operator==(const PressAnswer&) const = default;
};
PressAnswer answer_press(WorkerContext& context, const Press& press);

// The command listener's whole life; returns when command_stop is set.
void telegram_command_worker(WorkerContext& context, StopFlag& command_stop);

// (delivered today, auto responses today) over the outbox file.
std::pair<int, int> telegram_today_statistics(const std::filesystem::path& outbox,
                                              const time::DateTime& now);

// The lowest and highest pause after a cycle for these settings, with the program's floors.
std::pair<double, double> monitor_delay_bounds(const config::LiveSettings& settings);

}  // namespace halvik::workers
