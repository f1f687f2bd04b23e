// A profile tried on cards already recorded, before it is saved: how many cards pass with
// the saved profile and with the edited one, and which cards the edit lets in or shuts out.
// Only scores: nothing is saved, sent or answered.
#pragma once

#include <vector>

#include "halvik/domain/records.h"
#include "halvik/ports/card_history.h"

namespace halvik::application {

struct TrialCard {
  domain::Candidate candidate;
  // When the card was first recorded; it is scored as of that moment.
  time::DateTime seen_at;
};

// A card whose verdict the edit turns round.
struct TrialChange {
  domain::Candidate candidate;
  time::DateTime seen_at;
  domain::Evaluation saved;
  domain::Evaluation edited;
  // The reasons for rejection (as the scorer words them) that the edit took away, for a
  // card let in, or brought, for a card shut out.
  std::vector<std::string> changed_reasons;
  bool operator==(const TrialChange&) const = default;
};

struct ProfileTrial {
  int cards = 0;
  int passed_saved = 0;
  int passed_edited = 0;
  // In the order of the cards given.
  std::vector<TrialChange> let_in;
  std::vector<TrialChange> shut_out;
  bool operator==(const ProfileTrial&) const = default;
};

ProfileTrial compare_profiles(const std::vector<TrialCard>& cards,
                              const domain::TutorProfile& saved,
                              const domain::TutorProfile& edited);

// The cards of the history first seen in the `days` days before `now`, newest first,
// compared. Throws std::invalid_argument for days below 1; the history's errors propagate.
ProfileTrial try_profile_on_history(ports::CardHistory& history, const domain::TutorProfile& saved,
                                    const domain::TutorProfile& edited, int days,
                                    const time::DateTime& now);

}  // namespace halvik::application
