// The card history as the tab "История" shows it, and a profile tried on recorded cards as
// its check shows it: typed records built from the history's rows, nothing of the widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvik/application/profile_trial.h"
#include "halvik/config/installed_layout.h"
#include "halvik/ports/card_history.h"
#include "halvik/support/time.h"

namespace halvik::desktop {

inline constexpr std::size_t HISTORY_PAGE_ROWS = 200;

// The window's reader of the data directory's card history: it never creates, repairs or
// moves a file, and waits for a lock only briefly (the UI thread asks it).
std::shared_ptr<ports::CardHistory> open_window_history_reader(const config::DesktopPaths& paths);

// The tab's period choices, in the order the list shows them.
enum class HistoryPeriod { TODAY, WEEK, MONTH, QUARTER, ALL };
inline constexpr HistoryPeriod ALL_HISTORY_PERIODS[] = {HistoryPeriod::TODAY, HistoryPeriod::WEEK,
                                                        HistoryPeriod::MONTH,
                                                        HistoryPeriod::QUARTER, HistoryPeriod::ALL};
enum class HistoryAccepted { ANY, ACCEPTED, REJECTED };

// The search and the filters as the tutor set them; prices as typed.
struct HistoryFilter {
  std::string words{};
  HistoryPeriod period = HistoryPeriod::ALL;
  std::string outcome{};  // empty: any
  HistoryAccepted accepted = HistoryAccepted::ANY;
  std::string price_from{};
  std::string price_to{};
  bool operator==(const HistoryFilter&) const = default;
};

// The query of a filter at `now` (local time), without paging. A price that is not a number
// throws ValueError "Цена от: требуется число" (or "Цена до: ...").
ports::CardHistoryQuery history_query(const HistoryFilter& filter, const time::DateTime& now);

// The outcome filter's choices: every outcome with its label, in the order of the list.
struct OutcomeChoice {
  std::string outcome;
  std::string label;
};
std::vector<OutcomeChoice> history_outcome_choices();

// How a row is coloured, by its outcome.
enum class HistoryTone {
  ANSWERED,  // a response went out
  PREPARED,  // a response waits to be sent, or the card went to Telegram
  WAITING,   // held, awaiting a decision, or may have gone out
  FAILED,    // the action failed, or the tutor turned it down
  SKIPPED,   // failed the filters, or was finished before
};
HistoryTone history_tone(const std::string& outcome);

struct HistoryRow {
  std::string candidate_id;
  std::string seen;  // local "dd.mm HH:MM"
  std::string subject;
  std::string title;
  std::string price;
  std::string score;
  std::string outcome;  // its label
  HistoryTone tone = HistoryTone::SKIPPED;
  bool operator==(const HistoryRow&) const = default;
};
HistoryRow history_row(const ports::CardHistoryEntry& entry);

struct HistoryView {
  std::vector<HistoryRow> rows;  // newest first
  std::int64_t total = 0;        // rows the filter finds, shown or not
  // Nothing at all is recorded yet (not only nothing found).
  bool history_empty = false;

  bool has_more() const { return static_cast<std::int64_t>(rows.size()) < total; }
  // "Найдено карточек: N", or "Показаны N из M" while more are to come.
  std::string summary() const;
  bool operator==(const HistoryView&) const = default;
};

// One card as the details pane shows it.
struct HistoryDetail {
  std::string candidate_id;
  std::string title;
  // Subject, grade, city, place and the client's name, those the card has, joined by " · ".
  std::string facts;
  std::string price;
  std::string score;  // "Рейтинг 84.2/100"
  std::string seen;   // "Замечена 05.03.2024 10:00, изменена 05.03.2024 15:30"
  std::string mode;   // "Режим: Автомат"
  std::string outcome;
  HistoryTone tone = HistoryTone::SKIPPED;
  bool accepted = false;
  // The score's parts, or the rejection reasons of a card that failed the filters.
  std::vector<std::string> reasons{};
  std::string response{};     // the text filled in or sent; empty when none
  std::string action{};       // the action's details; empty when none
  std::string picture{};      // an existing picture file (UTF-8); empty when none is left
  bool picture_gone = false;  // the card had a picture, now removed
  std::string order_url;      // http(s) only; empty otherwise
  bool operator==(const HistoryDetail&) const = default;
};
HistoryDetail history_detail(const ports::CardHistoryEntry& entry);

// A reason of the scorer ("subject +40", "maximum price 3000 +40") in the tutor's words.
std::string human_score_reason(const std::string& reason);

// A profile tried on the recorded cards, as its check shows it.
struct TrialRow {
  std::string seen;  // local "dd.mm HH:MM"
  std::string title;
  std::string price;
  std::string scores;  // "25.9 → 84.2"
  std::string reason;  // the reasons that changed, in the tutor's words
  bool operator==(const TrialRow&) const = default;
};
struct ProfileTrialView {
  int days = 0;
  int cards = 0;
  int passed_saved = 0;
  int passed_edited = 0;
  std::vector<TrialRow> let_in{};
  std::vector<TrialRow> shut_out{};
  bool operator==(const ProfileTrialView&) const = default;
};
ProfileTrialView profile_trial_view(const application::ProfileTrial& trial, int days);

// Local "dd.mm HH:MM" of a stored time.
std::string history_minute(const time::DateTime& t);

}  // namespace halvik::desktop
