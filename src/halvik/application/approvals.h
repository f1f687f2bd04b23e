// The queue of suitable cards waiting for the tutor's decision. It lives in the engine's
// state object under "pending_approvals" so that it survives restarts; every operation
// loads the whole object, changes it and saves it whole, so the engine's keys are kept.
//
// Behind every button under a card in the tutor's chat stands one entry of this queue
// (approval mode's cards, and with buttons on, notify mode's and manual mode's), found by
// the card's approval_token. A press goes through two saves: its decision is stored in the
// entry, then carried out; a response is carried out at most once, however often the button
// is pressed and whenever the program is killed (see intents.h).
//
// Entry, in this key order: "created_at", "candidate", "evaluation", and while a press waits
// to be carried out "decision" ("approve" or "reject") and "decided_at".
//
// Threads: the queue is written only by the thread that owns the engine (the monitoring
// worker); presses reach it from the command listener through the worker. The listener may
// judge a press at once with check_press on a state it has read itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/application/response_rules.h"
#include "halvik/domain/records.h"
#include "halvik/ports/ports.h"

namespace halvik::application {

// The queue keeps at most the newest 100 entries, and none older than 24 hours by the
// injected time, whenever it is written; an entry with a decision waiting stays until the
// decision is carried out.
inline constexpr std::size_t MAX_PENDING_APPROVALS = 100;
inline constexpr double PENDING_APPROVAL_LIFETIME_SECONDS = 24.0 * 60 * 60;

// One queued card as the tutor sees it in a list.
struct PendingApprovalSummary {
  std::string candidate_id{};
  std::string created_at{};
  std::string title{};
  // The ranking price (the potential maximum for the profile's ceiling), not an average.
  double average_price = 0;
  double score = 0;
  bool operator==(const PendingApprovalSummary&) const = default;
};

// The entry of a card queued at `now`.
json::Json pending_entry(const domain::Candidate& candidate, const domain::Evaluation& evaluation,
                         const DateTime& now);
// Puts the entry into the queue of a loaded state (replacing an older entry for the card in
// its place), then applies the caps as of `now`. The caller saves. Throws ValueError
// "pending_approvals state must be an object" for a queue that is not an object.
void queue_pending(json::Json& state, const std::string& candidate_id, json::Json entry,
                   const DateTime& now);
// Removes the card's entry, and the key with the last one; true when there was one. A queue
// that is not an object is left alone.
bool drop_pending(json::Json& state, const std::string& candidate_id);

// What a press of a card's button deserves.
enum class PressVerdict {
  ACCEPTED,          // the entry waits for a decision: the press will be carried out
  ALREADY_SENT,      // answered already (by a press, by auto mode) or a response is under way
  ALREADY_REJECTED,  // rejected already, or a rejection is under way
  TOO_OLD,           // the entry is older than 24 hours or gone with the caps
  UNKNOWN,           // no card of this token is known
};

struct PressCheck {
  PressVerdict verdict = PressVerdict::UNKNOWN;
  std::string candidate_id{};  // empty for UNKNOWN
  std::string title{};         // the card's title, when its entry is still queued
  bool operator==(const PressCheck&) const = default;
};

// Judges a press from a state alone, changing nothing: the command listener may call it on a
// state it has read itself (a store of its own on the same file only reads) to answer the
// press at once; the monitoring worker's decision, made later, is the one that counts. A
// damaged queue or list counts as empty here. Never throws for the state's content.
PressCheck check_press(const json::Json& state, std::string_view token, const DateTime& now);
// The short answer shown on the phone for a verdict: «Уже отправлено» and the like.
std::string_view press_answer_text(PressVerdict verdict, bool approve);

// Whether the card of an "approval_result" with this result can still be pressed: a
// response that failed or was refused (outside working hours, monitoring stopped) leaves
// the entry queued; a response sent, possibly sent, or known sent before, and a rejection,
// finish it. The card's message keeps its buttons exactly while this holds.
bool leaves_card_pressable(const domain::ActionResult& result);

// A decision carried out: the card, the decision and what came of it.
struct DecisionOutcome {
  std::string candidate_id;
  std::string title;
  std::string url;
  bool approve = false;
  domain::ActionResult result;
};

// Ports are shared with the engine that builds the manager; none may be null.
struct ApprovalManagerArgs {
  domain::TutorProfile profile;
  std::shared_ptr<ports::Notifier> notifier;
  std::shared_ptr<ports::ActionGateway> action_gateway;
  std::shared_ptr<ports::StateStore> state_store;
};

class ApprovalManager {
 public:
  // Throws std::invalid_argument when a port is missing.
  explicit ApprovalManager(ApprovalManagerArgs args);

  const domain::TutorProfile& profile() const { return profile_; }
  const AutoResponsePolicy& policy() const { return policy_; }

  // Queues the card, replacing an older entry for the same identifier, with the caps.
  void add(const domain::Candidate& candidate, const domain::Evaluation& evaluation,
           const DateTime& now);
  // Best first: by score, then ranking price; ties keep queue order.
  std::vector<PendingApprovalSummary> list_pending() const;

  // Sends the response for a queued card whatever its score; without `now` the current
  // local time (with its offset) is used. Refusals publish nothing: "not_found",
  // "outside_working_hours". A failed send leaves the card queued and publishes its
  // "approval_result"; a sent one finishes the card (seen, responded, out of the queue).
  // Never a second response: a card answered before (by auto mode, say) is finished without
  // a call ("already_sent"), and one whose earlier call a crash cut short is settled as
  // "unconfirmed" (intents.h); both publish their "approval_result".
  domain::ActionResult approve(const std::string& candidate_id,
                               const std::optional<DateTime>& now = std::nullopt);
  // Drops a queued card: seen and rejected, never answered. A card whose response a crash cut
  // short is settled as "unconfirmed" instead.
  domain::ActionResult reject(const std::string& candidate_id);

  // Stores the decision of a press in its entry when check_press accepts it, in one save,
  // before anything is carried out; otherwise changes nothing. Returns the verdict.
  // Failure: state store errors propagate; a malformed queue throws ValueError.
  PressCheck record_press(std::string_view token, bool approve, const DateTime& now);
  // Carries out every stored decision, in queue order, also those a restart interrupted:
  // reject as reject(); approve as approve() at `now`, working hours included. While
  // responses are not allowed (monitoring stopped) an approval is refused and its decision
  // dropped, so the card can be pressed again. Every decision publishes its
  // "approval_result", refusals included.
  // Failure: errors of the store and the notifier propagate; decisions not reached stay.
  std::vector<DecisionOutcome> carry_out_decisions(const DateTime& now, bool responses_allowed);

 private:
  struct Entry {
    domain::Candidate candidate;
    domain::Evaluation evaluation;
  };
  std::optional<Entry> load_entry(const std::string& candidate_id) const;
  // In one save: the change, and the decision's notification owed beside it; then the
  // notification is published and the debt dropped.
  void settle_decision(const domain::Notification& decision,
                       const std::function<void(json::Json&)>& change);
  domain::Notification decision_notification(const Entry& entry, std::string_view status,
                                             const domain::ActionResult& result) const;
  domain::ActionResult refuse(const std::string& candidate_id, const Entry& entry,
                              domain::ActionResult result, std::string_view status);
  double ranking_price(const json::Json& card) const;

  domain::TutorProfile profile_;
  std::shared_ptr<ports::Notifier> notifier_;
  std::shared_ptr<ports::ActionGateway> action_gateway_;
  std::shared_ptr<ports::StateStore> state_store_;
  AutoResponsePolicy policy_;
};

}  // namespace halvik::application
