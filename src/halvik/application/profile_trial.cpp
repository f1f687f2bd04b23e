/*
 * Scores the same recorded cards under two profiles and sorts out those whose acceptance differs.
 * The history entry point turns a number of days into a query, reduces the entries to cards with
 * their first-seen times and passes them to the comparison, which works on any list of cards and
 * touches no storage.
 */
#include "halvik/application/profile_trial.h"

#include <algorithm>
#include <stdexcept>

#include "halvik/domain/scoring.h"

namespace halvik::application {
namespace {

// The reasons of `from` that `other` does not give.
std::vector<std::string> missing_from(const std::vector<std::string>& from,
                                      const std::vector<std::string>& other) {
  // Compares whole strings and keeps the order of `from`: {A, B} against {B} gives {A}. A reason
  // worded differently in the two verdicts counts as missing.
  std::vector<std::string> out;
  for (const std::string& reason : from)
    if (std::find(other.begin(), other.end(), reason) == other.end()) out.push_back(reason);
  return out;
}

}  // namespace

ProfileTrial compare_profiles(const std::vector<TrialCard>& cards,
                              const domain::TutorProfile& saved,
                              const domain::TutorProfile& edited) {
  const domain::CandidateScorer before(saved);
  const domain::CandidateScorer after(edited);
  ProfileTrial trial;
  for (const TrialCard& card : cards) {
    // Both verdicts use the same moment, so a difference can come only from the profiles.
    domain::Evaluation old_verdict = before.evaluate(card.candidate, card.seen_at);
    domain::Evaluation new_verdict = after.evaluate(card.candidate, card.seen_at);
    ++trial.cards;
    trial.passed_saved += old_verdict.accepted ? 1 : 0;
    trial.passed_edited += new_verdict.accepted ? 1 : 0;
    // Cards skipped here are already counted above, even if their reasons differ. Hence
    // passed_edited equals passed_saved plus let_in minus shut_out: 4 passing, 2 let in and 1 shut
    // out give 5.
    if (old_verdict.accepted == new_verdict.accepted) continue;
    const bool let_in = new_verdict.accepted;
    // Has to be computed before the verdicts are moved into the change below.
    std::vector<std::string> changed =
        let_in ? missing_from(old_verdict.rejection_reasons, new_verdict.rejection_reasons)
               : missing_from(new_verdict.rejection_reasons, old_verdict.rejection_reasons);
    (let_in ? trial.let_in : trial.shut_out)
        .push_back(TrialChange{.candidate = card.candidate,
                               .seen_at = card.seen_at,
                               .saved = std::move(old_verdict),
                               .edited = std::move(new_verdict),
                               .changed_reasons = std::move(changed)});
  }
  return trial;
}

ProfileTrial try_profile_on_history(ports::CardHistory& history, const domain::TutorProfile& saved,
                                    const domain::TutorProfile& edited, int days,
                                    const time::DateTime& now) {
  if (days < 1) throw std::invalid_argument("days must be at least 1");
  ports::CardHistoryQuery query;
  // Whole 24-hour spans, not calendar days: 7 gives -604800 seconds. The floating-point factor
  // keeps a large `days` from overflowing int.
  query.seen_from = now.plus_seconds(-86400.0 * days);
  std::vector<TrialCard> cards;
  for (ports::CardHistoryEntry& entry : history.query(query))
    cards.push_back(
        TrialCard{.candidate = std::move(entry.candidate), .seen_at = entry.first_seen_at});
  return compare_profiles(cards, saved, edited);
}

}  // namespace halvik::application
