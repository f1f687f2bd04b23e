// The whole main window for tests: HalvikDesktop on a temporary data folder (the first-run
// files of installer/defaults, a private protection key), the scripted dialog seam, clocks the
// test moves, and the offline marketplace (the replay source and the dry-run gateway) in place
// of the browser. Background workers really run; their waits pass `time_scale` times faster.
//
//   TestDesktop desktop;          // files are prepared, the legal documents accepted
//   desktop.write_live(false);    // change files before the window is built
//   HalvikDesktop& window = desktop.build();
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "halvik/application/runtime_control.h"
#include "halvik/config/installed_layout.h"
#include "halvik/desktop/main_window.h"
#include "halvik/platform/data_protection.h"
#include "harness/scripted_dialogs.h"
#include "testing/testing.h"

namespace halvik::desktop::testing {

// Two cards of a morning: one mathematics card that fits the test profile, one that does not.
extern const char* const REPLAY_HISTORY;

class TestDesktop {
 public:
  enum class Legal { accepted, not_accepted };
  explicit TestDesktop(Legal legal = Legal::accepted);
  // Asks every worker to end, waits for them, then destroys the window.
  ~TestDesktop();

  // The live settings file: Telegram on or off, with this token and chat (empty for none),
  // the Bot API's address for the window's threads.
  void write_live(bool telegram, const std::string& token = "", const std::string& chat = "");
  // A saved marketplace session, so monitoring may start.
  void write_session();
  // Acknowledges the notice of "profi" or "telegram".
  void acknowledge(const char* service);
  // Writes the runtime control file.
  void store_control(const application::RuntimeControl& control);
  application::RuntimeControl stored_control();

  // Builds the controller and its window (hidden) with the options as they are now.
  HalvikDesktop& build();
  HalvikDesktop& window() { return *window_; }
  WindowController& controller() { return *controller_; }

  // Lets the event loop run (drains and ticks fire) until `condition` holds; false after 20 s.
  bool wait_for(const std::function<bool()>& condition);
  // The feed's lines as shown, oldest first, without their times.
  QStringList feed_messages() const;

  halvik::testing::TempDir data;
  config::InstalledLayout layout;
  std::unique_ptr<platform::KeyFileDataProtection> protection;
  ScriptedDialogs scripted;
  WindowOptions options;
  // The window's monotonic clock, in seconds, and its local time.
  double monotonic = 1000.0;
  time::DateTime local_now;
  // Worker seconds per real second.
  std::atomic<double> time_scale{200};
  std::atomic<int> browsers_opened{0};
  std::atomic<int> browsers_closed{0};

 private:
  struct WorkerTime;
  std::shared_ptr<WorkerTime> worker_time_;
  std::unique_ptr<WindowController> controller_;
  std::unique_ptr<HalvikDesktop> window_;
};

// Shows `tab` of the window and writes its picture (see save_picture).
void select_and_save(HalvikDesktop& window, WindowTab tab, const char* name);

// A text of the texts tables as Qt shows it.
inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace halvik::desktop::testing
