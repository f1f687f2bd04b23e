// Cards in the data directory's card history, as the monitoring worker leaves them: each card
// scored by the tutor's profile at the time it was seen, then recorded through the history's
// writer with the notification that settled it, with a real picture file where it had one.
//
//   record_cards(desktop.layout.paths, profile, tutors_week());
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halvik/config/installed_layout.h"
#include "halvik/domain/records.h"

namespace halvik::desktop::testing {

struct RecordedCard {
  domain::CandidateFields card;
  std::string price_text;  // as the page shows it; parsed into the card's price
  std::string seen;        // ISO 8601 with the offset
  // The notification a card that passes the filters ends with ("qualified", "held",
  // "action_result", ...); a card that fails them ends "skipped" whatever is given here.
  std::string kind = "qualified";
  std::optional<domain::ActionResult> action = std::nullopt;
  bool picture = false;
};

// Records the cards in this order, under `mode`. Pictures are PNG files in the screenshots
// folder named after the card.
void record_cards(const config::DesktopPaths& paths, const domain::TutorProfile& profile,
                  const std::vector<RecordedCard>& cards,
                  domain::RunMode mode = domain::RunMode::AUTO);

// The profile file of the tutor of tutors_week(): mathematics from 1500 ₽.
extern const char* const WEEK_PROFILE;

// A mathematics tutor's week before Monday 2026-03-02 12:00 (+03:00), newest first:
//   m1 answered (with its picture), m6 failed (with the page's picture), m2 skipped for its
//   price (1200 ₽), m3 prepared, c1 skipped for its subject, m4 forwarded (a student's
//   order), m5 held and ten days old.
std::vector<RecordedCard> tutors_week();
// Writes WEEK_PROFILE as the profile and records tutors_week() under it.
void record_tutors_week(const config::DesktopPaths& paths);

}  // namespace halvik::desktop::testing
