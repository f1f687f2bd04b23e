/*
 * Keeps the announcements of responses under way inside the JSON state, and closes those that a
 * dead process left behind. The recording, dropping and listing functions work on a state the
 * caller has loaded and leave saving to the caller, whereas settling runs its own updates on the
 * store. Settling turns an announcement into marks and owed notifications in one update, publishes
 * them, then clears the debt in a second update. Reads go through one lookup that accepts only an
 * object under the key, so a damaged value behaves like an empty list.
 */
#include "halvik/application/intents.h"

#include "halvik/application/approvals.h"
#include "halvik/application/response_rules.h"
#include "halvik/application/serialization.h"
#include "halvik/application/state_ids.h"

namespace halvik::application {
namespace {

using json::Json;

const std::string& intents_key() {
  static const std::string key(RESPONSE_INTENTS_KEY);
  return key;
}

// The announcements as an object; anything else there is treated as none, since a value
// that names no card cannot be settled either.
const Json* find_intents(const Json& state) {
  auto it = state.find(intents_key());
  return it != state.end() && it->is_object() ? &*it : nullptr;
}

// These words are written to the state, and settle_interrupted compares against "approval" when
// reading them back. Changing one side alone would make a tutor's response settle as a cycle's.
std::string_view origin_name(ResponseOrigin origin) {
  return origin == ResponseOrigin::AUTO ? "auto" : "approval";
}

domain::Notification card_notification(const std::string& kind, const domain::Candidate& card,
                                       const domain::Evaluation& evaluation,
                                       std::string_view status,
                                       const std::optional<domain::ActionResult>& result) {
  // Stays empty for "approval_result", and for other kinds when the card has no screenshot path or
  // a blank one.
  std::string photo;
  if (kind != "approval_result") {
    auto shot = card.metadata.find("screenshot_path");
    if (shot != card.metadata.end() && json::truthy(*shot)) photo = json::to_text(*shot);
  }
  return domain::Notification(kind, card, evaluation,
                              format_candidate_notification(card, evaluation, status), result,
                              std::move(photo));
}

}  // namespace

void record_intent(Json& state, const domain::Candidate& candidate,
                   const domain::Evaluation& evaluation, ResponseOrigin origin,
                   const time::DateTime& now) {
  Json intent = Json::object();
  intent["state"] = "responding";
  intent["origin"] = std::string(origin_name(origin));
  intent["started_at"] = time::format_iso(now);
  intent["candidate"] = serialize_candidate(candidate);
  intent["evaluation"] = serialize_evaluation(evaluation);
  // A value of another type under the key is replaced here, so the insertion below works on an
  // object and other cards' announcements are kept.
  if (!find_intents(state)) state[intents_key()] = Json::object();
  state[intents_key()][candidate.candidate_id] = std::move(intent);
}

void drop_intent(Json& state, const std::string& candidate_id) {
  // Without this check the subscript below would create the key in a state that has no
  // announcements.
  if (!find_intents(state)) return;
  Json& intents = state[intents_key()];
  intents.erase(candidate_id);
  if (intents.empty()) state.erase(intents_key());
}

bool has_intent(const Json& state, const std::string& candidate_id) {
  const Json* intents = find_intents(state);
  return intents != nullptr && intents->contains(candidate_id);
}

std::vector<std::string> intent_ids(const Json& state) {
  std::vector<std::string> ids;
  if (const Json* intents = find_intents(state))
    for (auto it = intents->begin(); it != intents->end(); ++it) ids.push_back(it.key());
  return ids;
}

std::optional<InterruptedResponse> settle_interrupted(ports::StateStore& store,
                                                      ports::Notifier& notifier,
                                                      const std::string& candidate_id) {
  std::optional<InterruptedResponse> settled;
  std::vector<domain::Notification> owed;
  bool found = false;
  store.update([&](Json& state) {
    const Json* intents = find_intents(state);
    // False ends the update with nothing changed. A repeated call for the same card stops here,
    // because the first one removed the announcement.
    if (intents == nullptr || !intents->contains(candidate_id)) return false;
    found = true;
    const Json& intent = intents->at(candidate_id);
    try {
      // A missing origin reads as "auto", but a missing card or verdict throws. The object is
      // built apart from `settled`, so a throw halfway leaves that empty.
      InterruptedResponse r{
          .candidate = candidate_from_json(intent.at("candidate")),
          .evaluation = evaluation_from_json(intent.at("evaluation")),
          .origin = json::to_text(intent.value("origin", Json("auto"))) == "approval"
                        ? ResponseOrigin::APPROVAL
                        : ResponseOrigin::AUTO,
          .result = domain::ActionResult(false, std::string(UNCONFIRMED_STATUS),
                                         "The program ended while the response was being sent; "
                                         "it may have reached the client."),
      };
      settled = std::move(r);
    } catch (const std::exception&) {
      // Edited by hand past reading: the marks below still keep it from being answered.
    }
    if (settled) {
      // Must be read before append_id below adds the card, or the first notification would never
      // be owed. An unreported card from a cycle owes two, "action_candidate" then
      // "action_result"; a reported one owes only the second.
      const bool reported = id_list_contains(state, REPORTED_IDS_KEY, candidate_id);
      if (settled->origin == ResponseOrigin::AUTO) {
        if (!reported)
          owed.push_back(card_notification("action_candidate", settled->candidate,
                                           settled->evaluation, "Подходит для отклика",
                                           std::nullopt));
        owed.push_back(card_notification("action_result", settled->candidate, settled->evaluation,
                                         UNCONFIRMED_STATUS_TEXT, settled->result));
      } else {
        owed.push_back(card_notification("approval_result", settled->candidate, settled->evaluation,
                                         UNCONFIRMED_STATUS_TEXT, settled->result));
      }
    }
    // `intents` and `intent` point into the state and must not be used after this call. What is
    // still needed was rebuilt into `settled` and `owed` above.
    drop_intent(state, candidate_id);
    drop_pending(state, candidate_id);
    mark_finished(state, candidate_id);
    append_id(state, REPORTED_IDS_KEY, candidate_id);
    append_id(state, RESPONDED_IDS_KEY, candidate_id);
    for (const domain::Notification& n : owed) keep_unpublished(state, serialize_notification(n));
    return true;
  });
  // An unreadable card gets past this test, but its `owed` is empty, so nothing is published and
  // the result is nullopt all the same.
  if (!found) return std::nullopt;
  // If this throws, calling again for the card will not retry, since its announcement is already
  // gone; the debts saved above carry the notifications from then on.
  for (const domain::Notification& n : owed) notifier.publish(n);
  if (!owed.empty())
    store.update([&](Json& state) {
      // Reached only after every owed notification was published. A crash just before this save
      // leaves the debts in the state, so they can be published a second time.
      drop_unpublished(state, candidate_id);
      return true;
    });
  return settled;
}

}  // namespace halvik::application
