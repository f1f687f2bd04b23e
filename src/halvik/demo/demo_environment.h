// The demo: both stand-ins on 127.0.0.1 at ports the system picks, and a data directory of
// its own whose settings point at them, so Halvik can be tried without a marketplace
// account or a Telegram bot and without touching the tutor's files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "halvik/config/installed_layout.h"
#include "halvik/demo/bot_api_stand_in.h"
#include "halvik/demo/marketplace_stand_in.h"
#include "halvik/platform/data_protection.h"

namespace halvik::demo {

// Any text does: the stand-in takes every token.
inline constexpr std::string_view DEMO_BOT_TOKEN = "123456:demo";

// The demo's data directory for a program whose own data directory is `data_root`.
std::filesystem::path demo_data_root(const std::filesystem::path& data_root);

class DemoEnvironment {
 public:
  // Starts both stand-ins, then prepares `data_root` as the program prepares its own: the
  // demo profile on the first run, and on every run the live settings pointing at this
  // run's stand-ins with Telegram on for the owner's demo chat. The tutor's own settings
  // there (browser, delays) stay, and so do the marketplace logins of earlier runs.
  DemoEnvironment(const std::filesystem::path& resource_root,
                  const std::filesystem::path& data_root,
                  std::chrono::seconds new_orders_every = std::chrono::seconds(60));

  MarketplaceStandIn& marketplace() { return marketplace_; }
  BotApiStandIn& bot_api() { return bot_api_; }
  const config::InstalledLayout& layout() const { return layout_; }
  std::string bot_api_base() const { return bot_api_.base_address(); }

  // Logs in on the stand-in and saves the session as the login on the connections tab
  // would; for the headless monitor, which has no window to log in with.
  void log_in(const platform::DataProtection& protection);

  // The feed's first words: where the chat page is and how to log in.
  std::string welcome_text() const;

 private:
  MarketplaceStandIn marketplace_;
  BotApiStandIn bot_api_;
  config::InstalledLayout layout_;
};

}  // namespace halvik::demo
