// One monitoring cycle: score the cards the source shows now, recognise cards handled in
// earlier cycles, rank the suitable ones and act on them by mode, publishing a notification
// for the tutor at every step. The state object remembers which cards are finished, reported
// and held, so nothing is answered or reported twice across cycles and restarts.
//
// The engine has no loop, timer or lock: one thread owns it and decides when to run a cycle.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvik/application/approvals.h"
#include "halvik/application/response_rules.h"
#include "halvik/domain/records.h"
#include "halvik/domain/scoring.h"
#include "halvik/ports/ports.h"

namespace halvik::application {

// Everything the engine is built from. The ports are shared: the owner keeps its own
// handles (to swap the notifier, or to inspect the adapters), and the engine and its
// approval queue keep theirs alive for as long as they need them. None may be null.
struct HalvikArgs {
  domain::TutorProfile profile;
  domain::RunMode mode;
  std::shared_ptr<ports::CandidateSource> source;
  std::shared_ptr<ports::Notifier> notifier;
  std::shared_ptr<ports::ActionGateway> action_gateway;
  std::shared_ptr<ports::StateStore> state_store;
};

class Halvik {
 public:
  // Builds the scorer and the response policy, brings a state written by earlier versions
  // up to date (each step saves only when it changes something), then builds the approval
  // queue. Throws std::invalid_argument when a port is missing; state store errors propagate.
  explicit Halvik(HalvikArgs args);

  const domain::TutorProfile& profile() const { return profile_; }
  domain::RunMode mode() const { return mode_; }
  // Takes effect from the next cycle.
  void set_mode(domain::RunMode mode) { mode_ = mode; }

  const std::shared_ptr<ports::CandidateSource>& source() const { return source_; }
  const std::shared_ptr<ports::Notifier>& notifier() const { return notifier_; }
  // Takes effect for the cycle's own notifications at once; the approval queue keeps the
  // notifier it was built with until the next update_profile.
  void set_notifier(std::shared_ptr<ports::Notifier> notifier);
  const std::shared_ptr<ports::ActionGateway>& action_gateway() const { return action_gateway_; }
  const std::shared_ptr<ports::StateStore>& state_store() const { return state_store_; }

  const domain::CandidateScorer& scorer() const { return scorer_; }
  const AutoResponsePolicy& auto_policy() const { return auto_policy_; }
  ApprovalManager& approvals() { return approvals_; }
  const ApprovalManager& approvals() const { return approvals_; }

  // New profile, scorer, policy and approval queue (with the current notifier, gateway and
  // store). The mode stays; the state is not migrated again.
  void update_profile(domain::TutorProfile profile);

  // With buttons on, every card forwarded in notify mode and every form prepared in manual
  // mode is queued for the tutor's decision (approvals.h) in the save that marks it, before
  // its notification is published. Approval mode queues its cards either way. Takes effect
  // from the next card.
  void set_card_buttons(bool on) { card_buttons_ = on; }
  bool card_buttons() const { return card_buttons_; }

  // Asked before every card of a cycle, duplicates and rejected cards included: false ends
  // the cycle there (the report says so), leaving the cards not reached unmarked so the next
  // cycle sees them again. An action under way is never cut short: the question comes only
  // after its result is saved and published. The owner may do its own work inside (carry
  // out the tutor's presses), on this thread. Unset: every card is handled.
  void set_checkpoint(std::function<bool()> checkpoint) { checkpoint_ = std::move(checkpoint); }

  // Finishes what a crashed process left: publishes the notifications it still owed and
  // settles every response whose call it may have made without saving the result
  // (intents.h). Returns an outcome "unconfirmed" per settled card. Every cycle starts with
  // it; the owner may call it sooner (the monitoring worker does, before the tutor's presses).
  std::vector<domain::CandidateOutcome> recover();

  // Runs one cycle at `now` (default: the local wall-clock time without an offset) and
  // returns what it did. Gateway errors become "error" results of their card; any other
  // error ends the cycle, losing its report but keeping every state change saved before it.
  // A response in auto mode is announced in the state before its call (intents.h).
  domain::CycleReport run_once(const std::optional<DateTime>& now = std::nullopt);

 private:
  struct Accepted {
    domain::Candidate candidate;
    domain::Evaluation evaluation;
  };

  void run_legacy_migrations();
  ApprovalManager build_approvals() const;

  enum class Mark { REPORTED, HELD, SEEN };

  bool is_listed(std::string_view key, const std::string& candidate_id) const;
  // The marks one step gives a card, applied in order and saved at once with `extra` (a
  // queue entry, the end of an announced response): a crash between two saves would leave
  // the card half marked. Notifications `owed` for the card are kept in the same save until
  // they are published, so a crash before they reach the notifier cannot lose them.
  void mark(const std::string& candidate_id, std::initializer_list<Mark> marks,
            const std::vector<domain::Notification>& owed = {},
            const std::function<void(json::Json&)>& extra = {});
  // mark(), then publishes what it owed; the debt is dropped by the next save.
  void mark_and_publish(const std::string& candidate_id, std::initializer_list<Mark> marks,
                        const std::vector<domain::Notification>& owed,
                        const std::function<void(json::Json&)>& extra = {});
  void drop_published_debts();
  void handle(const std::vector<domain::Candidate>& cards, const DateTime& cycle_time,
              domain::CycleReport& report);
  bool proceed(domain::CycleReport& report);
  // Publishes what a crashed cycle still owed; the notifier drops what it already holds.
  void publish_owed();

  domain::Notification notification(const std::string& kind, const domain::Candidate& candidate,
                                    const domain::Evaluation& evaluation, std::string_view status,
                                    const std::optional<domain::ActionResult>& result) const;
  void publish(const std::string& kind, const domain::Candidate& candidate,
               const domain::Evaluation& evaluation, std::string_view status,
               const std::optional<domain::ActionResult>& result = std::nullopt);
  domain::CandidateOutcome outcome(const domain::Candidate& candidate,
                                   const domain::Evaluation& evaluation, std::string status,
                                   std::string details) const;
  void rank(std::vector<Accepted>& accepted) const;
  void act(const Accepted& card, const DateTime& now, domain::CycleReport& report);
  void run_action(const Accepted& card, const DateTime& now, domain::CycleReport& report);

  domain::TutorProfile profile_;
  domain::RunMode mode_;
  std::shared_ptr<ports::CandidateSource> source_;
  std::shared_ptr<ports::Notifier> notifier_;
  std::shared_ptr<ports::ActionGateway> action_gateway_;
  std::shared_ptr<ports::StateStore> state_store_;
  domain::CandidateScorer scorer_;
  AutoResponsePolicy auto_policy_;
  ApprovalManager approvals_;
  bool card_buttons_ = false;
  std::function<bool()> checkpoint_;
  // Cards whose owed notifications are published but still listed in the state.
  std::vector<std::string> published_debts_;
};

}  // namespace halvik::application
