// The window end to end on a private X display: the marketplace stand-in in a headless
// Chromium, the Bot API stand-in, and the data folder's own files, driven through the
// window's own controls and the owner's chat. Only the pause between cycles is shortened.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "halvik/demo/demo_environment.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/workers/monitor_worker.h"
#include "harness/test_desktop.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "sandbox/marketplace/marketplace_sandbox.h"
#include "testing/test_browser.h"

namespace halvik::desktop::e2e {

inline constexpr const char* TOKEN = "4242:window";
inline constexpr const char* CHAT = "500";

inline int lines_with(const QStringList& lines, const QString& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const QString& l) { return l.contains(part); }));
}

inline std::vector<halvik::testing::BotApiCall> calls_of(
    const halvik::testing::BotApiSandbox& botapi, const std::string& method) {
  std::vector<halvik::testing::BotApiCall> out;
  for (auto& call : botapi.calls())
    if (call.method == method) out.push_back(call);
  return out;
}

// The workers read the saved settings with the user's own key, as the program does: the
// window must protect with the same key, kept in the test's folder.
inline void use_the_users_key(testing::TestDesktop& desktop) {
  ::setenv("XDG_CONFIG_HOME", (desktop.data / "config").c_str(), 1);
  desktop.protection = std::make_unique<platform::KeyFileDataProtection>();
  desktop.options.protection = desktop.protection.get();
}

// Lets the event loop run until `condition` holds or `limit` has passed on the steady clock.
inline bool wait_within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  // With `new_orders`, the board shows a batch of new orders at its first reading and no
  // more for an hour; without, it shows its fixed cards and those the test adds.
  explicit WindowEndToEnd(bool new_orders = true) {
    // The browser saves the session with the user's key: keep it in the test's folder.
    use_the_users_key(desktop_);
    if (new_orders) market_.start_new_orders(std::chrono::hours(1));
    write_profile(json::Json::object());
    json::Json live = json::parse(files::read_file(desktop_.layout.paths.live));
    live["orders_url"] = market_.orders_url();
    live["start_url"] = market_.orders_url();
    live["browser_executable_path"] = halvik::testing::test_browser_program().string();
    live["headless"] = true;
    live["telegram"] = {
        {"enabled", true}, {"bot_token", TOKEN}, {"allowed_chat_ids", json::Json::array({CHAT})}};
    files::write_file_atomic(desktop_.layout.paths.live, json::dump_indented(live));
    write_session();
    desktop_.acknowledge("profi");
    desktop_.acknowledge("telegram");
    desktop_.options.marketplace = workers::open_profi_marketplace;
    desktop_.options.bot_api_base = botapi_.base_address();
    botapi_.set_owner_chat(CHAT);
    // A 20-second pause between checks lasts one second here.
    desktop_.time_scale = 20;
  }

  // Mathematics and physics at any hour; `extra` adds to or replaces the profile's fields.
  void write_profile(const json::Json& extra) {
    json::Json profile = {{"profile_id", "window-e2e"},
                          {"subjects", json::Json::array({"математика", "физика"})},
                          {"working_hour_start", 0},
                          {"working_hour_end", 24}};
    for (const auto& [key, value] : extra.items()) profile[key] = value;
    files::write_file_atomic(desktop_.layout.paths.profile,
                             json::dump_indented(json::Json{{"profile", profile}}));
  }

  // A session as the login on the connections tab leaves it (written by hand: plain).
  void write_session() {
    token_ = market_.issue_session();
    files::write_file_atomic(desktop_.layout.paths.session,
                             json::dump_line(market_.storage_state(token_)));
  }

  // A browser's first start on a busy machine takes a while: up to two minutes.
  bool wait_long(const std::function<bool()>& condition) {
    for (int i = 0; i < 6; ++i)
      if (desktop_.wait_for(condition)) return true;
    return false;
  }

  int cycles() const { return lines_with(desktop_.feed_messages(), "Цикл: карточек"); }

  // After a stop: true once the worker's own word that it paused reached the window, within
  // `limit` on the steady clock. The stop itself shows "-" as the next check; the field is
  // marked after it, so the next "-" is the worker's.
  bool pause_seen_within(std::chrono::milliseconds limit) {
    Variable<std::string>& next_check = desktop_.controller().monitor().next_check;
    if (next_check.get() != "-") return false;
    next_check.set("…");
    return wait_within(limit, [&] { return next_check.get() == "-"; });
  }

  halvik::testing::MarketplaceSandbox market_;
  halvik::testing::BotApiSandbox botapi_;
  testing::TestDesktop desktop_;
  std::string token_;
};

}  // namespace halvik::desktop::e2e
