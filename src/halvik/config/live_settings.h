// The live settings file: the orders page, how the browser runs, how often the page is read
// and the Telegram bot connection. Read afresh by every user, so a saved change applies at
// once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halvik/platform/data_protection.h"

namespace halvik::config {

// Floors of the polling pause: settings may make checks rarer, never more frequent.
inline constexpr double FIXED_POLL_INTERVAL_SECONDS = 45.0;
inline constexpr double FIXED_POLL_JITTER_SECONDS = 25.0;
inline constexpr double FIXED_MAXIMUM_POLL_INTERVAL_SECONDS = 70.0;
// Days a card's history row is kept after its last change, when the file does not say.
inline constexpr double DEFAULT_CARD_HISTORY_RETENTION_DAYS = 90.0;

struct TelegramSettings {
  bool enabled = true;
  // Plain and trimmed; the file keeps it protected.
  std::string bot_token;
  // The owner's chat; at most one.
  std::vector<std::string> chat_ids;
  double timeout_seconds = 5.0;
  // Buttons under the cards in the owner's chat. A file without the key predates them: off.
  bool card_buttons = false;
  // Scheme, host and port of the Bot API, for a self-hosted server; empty: Telegram's own.
  std::string api_base_url{};
  // The proxy the Bot API is reached through (http://, https:// or socks5://); empty: none.
  std::string proxy_url{};

  bool operator==(const TelegramSettings&) const = default;
};

// How the window lives on the desktop. A file without one of the keys predates it: the
// default, so an older file keeps the window as it was.
struct WindowSettings {
  // Key card_notifications: a desktop notification for each card that passes the filters,
  // while the window is not in front.
  bool card_notifications = true;
  // Key close_to_tray: closing the window leaves the program running in the tray.
  bool close_to_tray = false;
  // Key start_with_system: the program starts, in the tray, when the user logs in.
  bool start_with_system = false;

  bool operator==(const WindowSettings&) const = default;
};

struct LiveSettings {
  std::string orders_url;
  std::optional<std::filesystem::path> browser_executable_path;
  std::vector<std::string> browser_args;
  bool headless = false;
  double poll_interval_seconds = FIXED_POLL_INTERVAL_SECONDS;
  double poll_jitter_seconds = FIXED_POLL_JITTER_SECONDS;
  double maximum_poll_interval_seconds = FIXED_MAXIMUM_POLL_INTERVAL_SECONDS;
  TelegramSettings telegram;
  // Key card_history_retention_days: a positive number of days.
  double card_history_retention_days = DEFAULT_CARD_HISTORY_RETENTION_DAYS;
  WindowSettings window;

  bool operator==(const LiveSettings&) const = default;
};

// Reads and validates the file; the first failed rule throws ValueError with a message meant
// for the user (never containing the token). A missing or unreadable file throws the file
// system's error. A protected bot token is read back with `protection`.
LiveSettings load_live_settings(
    const std::filesystem::path& path,
    const platform::DataProtection& protection = platform::user_data_protection());

// (lowest, highest) pause in seconds for an average and a spread, both clamped to safe ranges.
std::pair<double, double> polling_delay_bounds(double average_seconds = FIXED_POLL_INTERVAL_SECONDS,
                                               double jitter_seconds = FIXED_POLL_JITTER_SECONDS);

}  // namespace halvik::config
