// What a tab needs from the window, for tests: real settings files in a temporary data
// folder (the first-run copies of installer/defaults), a private protection key, the scripted
// dialog seam, and a record of the feed lines, the status and the Start button.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halvik/config/installed_layout.h"
#include "halvik/desktop/window_services.h"
#include "halvik/platform/data_protection.h"
#include "halvik/platform/external_service_notices.h"
#include "harness/scripted_dialogs.h"
#include "testing/testing.h"

namespace halvik::desktop::testing {

class TestWindowServices : public WindowServices {
 public:
  TestWindowServices();

  QWidget* main_window() override { return &window; }
  Dialogs& dialogs() override { return scripted; }
  workers::EventQueue& events() override { return queue; }
  config::DesktopSettingsRepository& repository() override { return *settings; }
  const config::DesktopPaths& paths() const override { return layout.paths; }
  const QIcon& app_icon() const override { return icon; }
  using WindowServices::append_log;
  void append_log(std::string_view message, bool visible) override {
    log.emplace_back(std::string(message), visible);
  }
  // The real notice dialog through the scripted seam: script it with on_next_dialog, or
  // acknowledge the service in `notices` beforehand.
  bool ensure_external_service_notice(std::string_view service) override;
  const platform::DataProtection& data_protection() const override { return *protection; }
  std::string bot_api_base() const override { return bot_api; }
  bool monitor_alive() const override { return monitor_running; }
  time::DateTime local_now() const override { return now; }
  void set_status(const QString& text) override { status = text; }
  void set_start_enabled(bool enabled) override { start_enabled = enabled; }

  halvik::testing::TempDir data;
  config::InstalledLayout layout;
  std::unique_ptr<platform::KeyFileDataProtection> protection;
  std::unique_ptr<config::DesktopSettingsRepository> settings;
  std::unique_ptr<platform::ExternalServiceNoticeStore> notices;
  ScriptedDialogs scripted;
  workers::EventQueue queue;
  QWidget window;  // the parent of the tab under test and of its boxes
  QIcon icon;

  std::vector<std::pair<std::string, bool>> log;  // (line, visible)
  QString status;
  bool start_enabled = true;
  bool monitor_running = false;
  time::DateTime now = *time::parse_iso("2026-03-02T12:00:05+03:00");
  // Nothing listens here: a test that sends to Telegram points this at its stand-in.
  std::string bot_api = "http://127.0.0.1:9";
};

}  // namespace halvik::desktop::testing
