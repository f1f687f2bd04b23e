// At most one response per card, across crashes. A response is announced in the state, with
// its card, in the save that precedes the gateway's call, and the announcement leaves in the
// save of the call's result. An announcement found at any other time belongs to a process
// that ended during the call: nobody knows whether the client got the response, so the card
// is never answered again automatically; it is settled and the tutor is asked to look.
//
// The state holds them under "response_intents", one object per card identifier:
//   {"state": "responding", "origin": "auto" | "approval", "started_at": ISO time,
//    "candidate": card, "evaluation": verdict}
// (the card and verdict in the approval queue's forms).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/domain/records.h"
#include "halvik/ports/ports.h"

namespace halvik::application {

// Who asked for the response: the cycle in auto mode, or the tutor from the queue.
enum class ResponseOrigin { AUTO, APPROVAL };

// The status of a result that nobody saw: the call may or may not have reached the client.
inline constexpr std::string_view UNCONFIRMED_STATUS = "unconfirmed";
// What the tutor reads about such a card; the link to the order follows in the card's text.
inline constexpr std::string_view UNCONFIRMED_STATUS_TEXT =
    "Отклик мог быть отправлен, проверьте заказ на Profi";
// The feed's reason for it.
inline constexpr std::string_view UNCONFIRMED_FEED_DETAILS =
    "программа остановилась во время отправки отклика, повторно он не отправляется";

// Adds the announcement to a loaded state (replacing one for the same card). The caller saves.
void record_intent(json::Json& state, const domain::Candidate& candidate,
                   const domain::Evaluation& evaluation, ResponseOrigin origin,
                   const time::DateTime& now);
// Removes the card's announcement, and the key with the last one.
void drop_intent(json::Json& state, const std::string& candidate_id);
bool has_intent(const json::Json& state, const std::string& candidate_id);
// Identifiers with an announcement, in the order they were announced.
std::vector<std::string> intent_ids(const json::Json& state);

// One settled response whose outcome nobody saw.
struct InterruptedResponse {
  domain::Candidate candidate;
  domain::Evaluation evaluation;
  ResponseOrigin origin = ResponseOrigin::AUTO;
  domain::ActionResult result;  // false, "unconfirmed"
};

// Settles the card's cut-short response: in one save the announcement goes, the card is
// marked seen, reported and responded, and leaves the approval queue, with what the tutor
// must hear owed beside the marks; then that is published and the debt dropped. The tutor
// hears "action_candidate" (if the card was never reported) and "action_result" for a cycle's
// response, "approval_result" for the queue's. Returns what was settled; nullopt, changing
// nothing, when the card has no announcement, and also when its card cannot be rebuilt
// (edited by hand): that one is dropped with the marks and without a notification.
// Failure: errors of the store and the notifier propagate; a failed publish stays owed.
// Threads: the thread that owns the engine's state.
std::optional<InterruptedResponse> settle_interrupted(ports::StateStore& store,
                                                      ports::Notifier& notifier,
                                                      const std::string& candidate_id);

}  // namespace halvik::application
