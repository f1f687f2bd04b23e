// What each tab shows, as typed values the controller fills and the widgets bind to: numbers,
// enums and texts. A widget maps an enum to its text and look in one place; it never reads
// meaning back out of a text. The status text is the one exception the window's look demands:
// its badge is chosen from the text (window_texts.h).
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "halvik/config/live_settings.h"
#include "halvik/desktop/controller/history_view.h"
#include "halvik/desktop/controller/queue_view.h"
#include "halvik/desktop/controller/variable.h"
#include "halvik/domain/records.h"
#include "halvik/workers/events.h"

namespace halvik::desktop {

// The tabs, left to right. A new tab is a value here, in ALL_TABS at its place, its name in
// tab_name() and its page in the window's ensure_built().
enum class WindowTab { MONITOR, PROFILE, CONNECTIONS, QUEUE, HISTORY, LEGAL, CONTACTS };
inline constexpr WindowTab ALL_TABS[] = {
    WindowTab::MONITOR, WindowTab::PROFILE, WindowTab::CONNECTIONS, WindowTab::QUEUE,
    WindowTab::HISTORY, WindowTab::LEGAL,   WindowTab::CONTACTS};
inline constexpr std::size_t TAB_COUNT = std::size(ALL_TABS);
// The place of a tab, left to right.
constexpr std::size_t tab_index(WindowTab tab) {
  for (std::size_t i = 0; i < TAB_COUNT; ++i)
    if (ALL_TABS[i] == tab) return i;
  return 0;
}

// The tab "Мониторинг".
struct MonitorDisplay {
  Variable<std::string> status{"Остановлен"};
  // What the worker last said it does; none before it said anything or once it ended.
  Variable<std::optional<workers::MonitorState>> worker_state{std::nullopt};
  // A live mode; a segment click asks the controller (select_mode) instead of writing here.
  Variable<domain::RunMode> mode{domain::RunMode::NOTIFY};
  Variable<std::string> next_check{"-"};
  // The last cycle.
  Variable<int> fetched{0};
  Variable<int> qualified{0};
  Variable<int> fresh{0};
  // Today, from the outbox.
  Variable<int> actions{0};
  Variable<int> sent{0};
  Variable<int> pending{0};
  Variable<bool> start_enabled{true};
  Variable<bool> stop_enabled{false};
};

// The marketplace step of the first-start card.
enum class ProfiSummary {
  SESSION_SAVED,   // a session file was there at start
  LOGIN_REQUIRED,  // none, or the start found none
  OPENING,
  LOG_IN_NOW,
  SAVED_HERE,
  FAILED,
  EXPIRED,
};
// The Telegram step of the first-start card.
enum class TelegramSummary { NOT_SET_UP, DISABLED, INCOMPLETE, SAVED, TESTED };
// The summary of a Telegram part: disabled, enabled without a token or a chat, or complete.
TelegramSummary telegram_summary(bool enabled, const std::string& token, const std::string& chats);

// The tab "Подключения".
struct ConnectionsDisplay {
  Variable<ProfiSummary> profi{ProfiSummary::LOGIN_REQUIRED};
  Variable<TelegramSummary> telegram{TelegramSummary::NOT_SET_UP};
  Variable<bool> login_enabled{true};
  Variable<bool> save_login_enabled{false};
};

// The tab "Очередь": none until the outbox was first read.
struct QueueDisplay {
  Variable<std::optional<QueueView>> view{std::nullopt};
};

// The tab "История": the search as set, the rows found and the chosen card.
struct HistoryDisplay {
  Variable<HistoryFilter> filter{HistoryFilter{}};
  // None until the history was first read.
  Variable<std::optional<HistoryView>> view{std::nullopt};
  // The card whose details show; none before one is chosen or once it is gone.
  Variable<std::optional<HistoryDetail>> detail{std::nullopt};
  // Why the last search or card could not be read; empty when it could.
  Variable<std::string> error{std::string()};
};

// The profile tried on recorded cards, from the tab "Профиль".
struct ProfileCheckDisplay {
  Variable<bool> running{false};
  // A finished check with cards to show.
  Signal<ProfileTrialView> ready;
};

// A desktop notification of a card that passed the filters.
struct CardNotice {
  std::string candidate_id;
  std::string heading;
  std::string body;
  bool operator==(const CardNotice&) const = default;
};

// The window on the desktop: its own settings, and the cards it may tell of.
struct DesktopDisplay {
  Variable<config::WindowSettings> settings{config::WindowSettings{}};
  // Sent for each suitable card while the settings ask for notifications; whether the window
  // is in front is the widgets' to tell.
  Signal<CardNotice> suitable_card;
};

// One line of the activity feed as shown.
struct FeedLine {
  std::string time;  // "14:05:09" today, "03.05 14:05" before
  std::string message;
  workers::LogLevel level = workers::LogLevel::INFO;
};

// The activity feed: lines arrive in batches (a whole drain at once), so the widget adds
// them as one block.
struct FeedDisplay {
  Signal<std::vector<FeedLine>> added;
  Signal<> cleared;
};

}  // namespace halvik::desktop
