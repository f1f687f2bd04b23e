// The identifier lists the engine and the approval queue keep in the state object. The
// lists are capped so that the state file stays small; the oldest identifiers drop out first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "halvik/support/json.h"

namespace halvik::application {

inline constexpr std::size_t MAX_TRACKED_IDS = 5000;

inline constexpr std::string_view SEEN_IDS_KEY = "seen_candidate_ids";
inline constexpr std::string_view REPORTED_IDS_KEY = "reported_candidate_ids";
inline constexpr std::string_view HELD_IDS_KEY = "held_candidate_ids";
inline constexpr std::string_view PENDING_APPROVALS_KEY = "pending_approvals";
// Cards on which a response was sent, or may have been sent by a call that a crash cut
// short: never answered again, whoever asks.
inline constexpr std::string_view RESPONDED_IDS_KEY = "responded_candidate_ids";
// Cards the tutor rejected from the queue, so a later press of their buttons is told so.
inline constexpr std::string_view REJECTED_IDS_KEY = "rejected_candidate_ids";
// Responses whose gateway call may be under way: written in the save before the call and
// removed in the save of its result, so one found at any other time was cut short.
inline constexpr std::string_view RESPONSE_INTENTS_KEY = "response_intents";
// Notifications a card has been marked for but that may not have reached the notifier yet.
inline constexpr std::string_view UNPUBLISHED_NOTIFICATIONS_KEY = "unpublished_notifications";

// A missing (or null) key counts as an empty list; any other non-list value throws
// ValueError rather than being overwritten.
// The list under `key`, or nullptr when there is none.
const json::Json* find_id_list(const json::Json& state, std::string_view key);
bool id_list_contains(const json::Json& state, std::string_view key, const std::string& id);
// Appends the identifier unless it is present, then keeps the newest MAX_TRACKED_IDS.
void append_id(json::Json& state, std::string_view key, const std::string& id);
// Keeps only the newest MAX_TRACKED_IDS entries of the list, if it exists.
void cap_id_list(json::Json& state, std::string_view key);
// Removes every occurrence of the identifier; true when the list exists.
bool remove_id(json::Json& state, std::string_view key, const std::string& id);
// Marks the card finished: seen, and out of the held list (whose key goes with its last
// identifier).
void mark_finished(json::Json& state, const std::string& id);

// Notifications kept with a card's marks until they have been published: a crash between the
// save and the notifier cannot lose them, and the next cycle publishes what is left.
void keep_unpublished(json::Json& state, const json::Json& notification);
// Drops those of one card, and the key with the last of them.
void drop_unpublished(json::Json& state, const std::string& candidate_id);

}  // namespace halvik::application
