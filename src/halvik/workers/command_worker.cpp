#include <optional>
#include <tuple>

#include "halvik/adapters/telegram/telegram_command_processor.h"
#include "halvik/platform/external_service_notices.h"
#include "halvik/support/errors.h"
#include "halvik/workers/monitor_worker.h"

namespace halvik::workers {

using application::mode_label;
using application::RuntimeControl;

namespace {

// The Telegram settings a processor was built for.
using TelegramSignature = std::tuple<bool, std::string, std::vector<std::string>, double>;

class CommandListener {
 public:
  CommandListener(WorkerContext& context, StopFlag& stop) : ctx_(context), stop_(stop) {}

  void run() {
    last_control_ = ctx_.control_store.load();
    while (!stop_.is_set()) {
      try {
        if (pass()) continue;
      } catch (const std::exception& e) {
        note_error(describe_error(e));
      } catch (...) {
        note_error("Exception: unknown error");
      }
      ctx_.clock.wait(stop_, 3.0);
    }
  }

 private:
  void log(std::string line, LogLevel level = LogLevel::INFO) {
    ctx_.events.put(Log{std::move(line), level});
  }

  // Error lines at most once per 30 seconds; the processor stays.
  void note_error(const std::string& error) {
    const double now = ctx_.clock.now().epoch_seconds();
    if (last_error_at_ && now - *last_error_at_ < 30.0) return;
    log("Telegram-команды временно недоступны: " + error + ". Программа продолжает работу.",
        LogLevel::WARNING);
    last_error_at_ = now;
  }

  // One pass; true when it already waited (the not-ready cases).
  bool pass() {
    platform::ExternalServiceNoticeStore notices(ctx_.paths.notices_file());
    if (!notices.acknowledged("telegram")) return wait_a_little();
    config::LiveSettings live = config::load_live_settings(ctx_.repository.active_live_path());
    const config::TelegramSettings& tg = live.telegram;
    TelegramSignature signature{tg.enabled, tg.bot_token, tg.chat_ids, tg.timeout_seconds};
    if (signature != signature_) {
      processor_.reset();
      signature_ = signature;
      announced_ = false;
    }
    if (!tg.enabled || tg.bot_token.empty() || tg.chat_ids.empty()) return wait_a_little();
    if (!processor_) {
      const std::filesystem::path outbox = ctx_.paths.outbox;
      WorkerClock clock = ctx_.clock;
      telegram::ChartProvider chart;
      if (ctx_.statistics_chart)
        chart = [outbox, clock, draw = ctx_.statistics_chart](const std::filesystem::path& image) {
          draw(outbox, image, clock.now());
        };
      processor_ = std::make_unique<telegram::TelegramCommandProcessor>(
          tg, ctx_.control_store,
          std::make_shared<telegram::TelegramApiClient>(tg.bot_token, tg.timeout_seconds,
                                                        ctx_.bot_api_base),
          &ctx_.repository,
          [outbox, clock] { return telegram_today_statistics(outbox, clock.now()); },
          std::move(chart));
    }
    if (!announced_) {
      log("Telegram-команды подключены и принимаются.", LogLevel::SUCCESS);
      log("Не запускайте одновременно старого отдельного бота с тем же токеном Telegram: "
          "он будет забирать команды у программы.");
      announced_ = true;
    }
    telegram::CommandPollReport report = processor_->poll();
    RuntimeControl control = report.control ? *report.control : ctx_.control_store.load();
    if (!report.errors.empty()) log("Команда применена, но ответ Telegram не доставлен.");
    if (report.control_changed)
      log("Telegram изменил управление: " + mode_label(control.mode) + ", " +
              (control.monitoring_enabled ? "включён" : "пауза") + ".",
          control.monitoring_enabled ? LogLevel::INFO : LogLevel::WARNING);
    if (report.profile_changed) {
      auto profile = ctx_.repository.load_profile().first.profile;
      ctx_.events.put(ProfilePrice{profile.minimum_average_price});
      log("Telegram изменил минимальную среднюю цену; новое значение уже применяется.");
    }
    if (control != last_control_) {
      ctx_.events.put(control);
      last_control_ = control;
    }
    if (report.control_changed && control.monitoring_enabled && !ctx_.monitor_alive())
      ctx_.events.put(TelegramStartRequested{control.mode});
    return false;
  }

  bool wait_a_little() {
    ctx_.clock.wait(stop_, 3.0);
    return true;
  }

  WorkerContext& ctx_;
  StopFlag& stop_;
  std::unique_ptr<telegram::TelegramCommandProcessor> processor_;
  std::optional<TelegramSignature> signature_;
  RuntimeControl last_control_;
  std::optional<double> last_error_at_;
  bool announced_ = false;
};

}  // namespace

void telegram_command_worker(WorkerContext& context, StopFlag& command_stop) {
  CommandListener(context, command_stop).run();
}

}  // namespace halvik::workers
