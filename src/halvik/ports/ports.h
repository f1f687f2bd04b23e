// The ports through which the engine reaches the world. Implementations live in the
// adapters; the engine depends only on these contracts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "halvik/domain/records.h"
#include "halvik/support/time.h"

namespace halvik::ports {

using domain::ActionResult;
using domain::Candidate;
using domain::Evaluation;
using domain::Notification;

// Every port is held by shared pointer: the engine and whoever built it share the object,
// which lives as long as the last holder. Arguments are borrowed for the call only; results
// belong to the caller.

// Where the cards come from: the marketplace's board, or a recorded history.
class CandidateSource {
 public:
  virtual ~CandidateSource() = default;
  // Success: the cards visible now, in the source's order; they may repeat cards returned
  // before (the engine deduplicates); an empty list when there are none.
  // Failure: throws (a lost login, a browser that stopped, an unreadable file); nothing is
  // returned and the next call starts afresh.
  // Threads: one call at a time; a browser-driven source is not safe from several threads.
  virtual std::vector<Candidate> fetch_candidates() = 0;
};

// Where notifications go on their way to the tutor.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Success: the notification is stored for delivery (durably, before the call returns) or
  // deliberately dropped (a duplicate, or a notifier that discards by design); calls keep
  // their order.
  // Failure: throws; nothing of the notification is stored.
  // Threads: safe from several threads at once (the engine and the command listener).
  virtual void publish(const Notification& notification) = 0;
};

// Answers a card on the marketplace.
class ActionGateway {
 public:
  virtual ~ActionGateway() = default;
  // Fills the response form without sending it.
  // Success: the result says how it went; an outcome refused by the page (a closed order,
  // a missing form) is a result with success false, not an exception.
  // Failure: throws for what it could not judge; the caller turns that into an "error"
  // result. Nothing has been sent either way.
  // Threads: one call at a time; a gateway borrowing a card source's browser needs that
  // source alive and not fetching meanwhile.
  virtual ActionResult prepare(const Candidate& candidate, const Evaluation& evaluation,
                               const std::string& message) = 0;
  // Sends the response. As prepare, except that success true means the response went.
  virtual ActionResult respond(const Candidate& candidate, const Evaluation& evaluation,
                               const std::string& message) = 0;
};

// The engine's memory of cards seen, reported, held and owed.
class StateStore {
 public:
  virtual ~StateStore() = default;
  // Success: the whole stored object, read afresh on every call (another holder's last save
  // is seen); an empty object when nothing is stored yet.
  // Failure: throws (an unreadable or damaged store); the monitoring loop stops on it.
  // Threads: safe from several threads; a load during a save sees the old or the new state.
  virtual json::Json load() = 0;
  // Success: the stored object is replaced whole, durably, before the call returns.
  // Failure: throws; the previous state stays intact, never half written.
  // Threads: safe from several threads; saves are serialised, the last one wins.
  // Ownership: the store takes the state; callers that keep using theirs pass a copy.
  virtual void save(json::Json state) = 0;

  // The two below are load and save without the copy of the whole state that load makes;
  // stores that keep a parsed form override them. Both see exactly what load would return.
  //
  // Success: `reader` gets the stored object for the length of the call only.
  // Failure: as load; whatever `reader` throws passes through.
  // Threads: as load; `reader` must not call back into the store.
  virtual void read(const std::function<void(const json::Json&)>& reader) { reader(load()); }
  // Success: `change` edits the stored object in place and returns whether it changed
  // anything; when it did, the result is saved as save would. Returning false saves nothing.
  // Failure: as load and save, and whatever `change` throws passes through; nothing is
  // saved then.
  // Threads: as load then save; another holder's save between the two is overwritten, as it
  // would be by load followed by save. `change` must not call back into the store.
  virtual void update(const std::function<bool(json::Json&)>& change) {
    json::Json state = load();
    if (change(state)) save(std::move(state));
  }
};

// The present time for everything that stamps or compares times, so tests can script it.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current local time with its offset. Never fails.
  // Threads: safe from any thread.
  virtual time::DateTime now() const = 0;
};

}  // namespace halvik::ports
