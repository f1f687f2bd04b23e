// One life of the monitoring worker on a data folder that the kill test prepared: a check of
// the replayed board in notify mode with the cards' buttons on, and the tutor pressing every
// suitable card's button, during the check and again in the pause after it. The even cards
// are approved, the odd ones rejected. The marketplace is the replay with the recording
// gateway, whose calls are on disk before they return; time passes only when the worker
// waits, and the worker is stopped a few waits into its pause.
// Usage: halvik_press_kill_child SOURCE_DIR DATA_FOLDER CARDS
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "halvik/adapters/replay.h"
#include "halvik/adapters/state_store.h"
#include "halvik/application/approval_token.h"
#include "halvik/application/runtime_control.h"
#include "halvik/config/installed_layout.h"
#include "halvik/config/settings_repository.h"
#include "halvik/support/errors.h"
#include "halvik/workers/monitor_worker.h"

namespace {

using namespace halvik;
namespace fs = std::filesystem;

// The reading of the board is where a press made during the check arrives.
class PressingSource : public adapters::JsonlReplaySource {
 public:
  PressingSource(fs::path history, std::function<void()> on_fetch)
      : JsonlReplaySource(std::move(history)), on_fetch_(std::move(on_fetch)) {}
  std::vector<domain::Candidate> fetch_candidates() override {
    on_fetch_();
    return JsonlReplaySource::fetch_candidates();
  }

 private:
  std::function<void()> on_fetch_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const fs::path folder = argv[2];
  const int cards = std::stoi(argv[3]);
  try {
    const config::InstalledLayout layout =
        config::prepare_installed_layout(fs::path(argv[1]) / "installer", folder, true);
    adapters::JsonFileStateStore control_file(layout.paths.control);
    application::RuntimeControlStore control(control_file);
    config::DesktopSettingsRepository repository(layout.paths.profile, layout.paths.live,
                                                 layout.paths.legacy_live);
    workers::EventQueue events;
    workers::PressQueue presses;
    workers::StopFlag stop;
    auto press_all = [&] {
      for (int i = 0; i < cards; ++i) {
        workers::Press press;
        press.token = application::approval_token("p" + std::to_string(i));
        press.approve = i % 2 == 0;
        presses.push(std::move(press));
      }
    };

    time::DateTime now = *time::parse_iso("2026-03-02T12:00:00+03:00");
    int waits = 0;
    workers::WorkerContext context{.events = events,
                                   .control_store = control,
                                   .repository = repository,
                                   .paths = layout.paths};
    context.presses = &presses;
    context.clock = workers::WorkerClock{
        .now = [&] { return now; },
        .uniform = [](double low, double) { return low; },
        .wait =
            [&](workers::StopFlag& flag, double seconds) {
              now = now.plus_seconds(seconds);
              if (++waits == 1) press_all();  // the pause after the check
              if (waits >= 3) flag.set();
              events.drain();
              return flag.is_set();
            },
    };
    context.marketplace = [&](const config::LiveSettings&, const config::DesktopPaths&,
                              std::shared_ptr<const ports::Clock>) {
      return workers::MarketplaceSession{
          .source = std::make_shared<PressingSource>(folder / "history.jsonl", press_all),
          .gateway = std::make_shared<adapters::RecordingActionGateway>(folder / "gateway.jsonl"),
          .ensure_browser_open = [] { return false; },
          .close = [] {}};
    };
    workers::monitor_worker(context, stop);
    for (const workers::Event& e : events.drain())
      if (e.kind == "fatal") {
        std::fprintf(stderr, "%s\n", e.text().c_str());
        return 1;
      }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", describe_error(e).c_str());
    return 1;
  }
}
