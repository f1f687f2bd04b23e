// The card history: every card the program has read, once, with what became of it. The
// monitoring worker writes it as the engine publishes its notifications; the window and the
// command line read it (search, filters, a table, a profile tried on recorded cards).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/domain/records.h"
#include "halvik/support/errors.h"
#include "halvik/support/time.h"

namespace halvik::ports {

// What became of a card, as its row keeps it. A notification kind the history does not know
// is kept under its own name, so that nothing is lost.
namespace card_outcome {
inline constexpr std::string_view FORWARDED = "forwarded";  // sent to Telegram (notify mode)
inline constexpr std::string_view SKIPPED = "skipped";      // failed a filter
inline constexpr std::string_view HELD = "held";            // held back by the response rules
inline constexpr std::string_view AWAITING_APPROVAL = "awaiting_approval";
inline constexpr std::string_view SUITABLE = "suitable";  // suitable, its action not reported yet
inline constexpr std::string_view PREPARED = "prepared";  // response form filled in, not sent
inline constexpr std::string_view ANSWERED = "answered";  // response sent
inline constexpr std::string_view APPROVED = "approved";  // response sent on the tutor's word
inline constexpr std::string_view REJECTED = "rejected";  // the tutor turned it down
inline constexpr std::string_view FAILED = "failed";      // the action did not succeed
// The program ended while the response was being sent: it may have reached the client, and it
// is never sent again.
inline constexpr std::string_view UNCONFIRMED = "unconfirmed";
inline constexpr std::string_view ALREADY_PROCESSED = "already_processed";  // finished before
}  // namespace card_outcome

// Every outcome above, in the order a list of them is shown.
inline constexpr std::string_view KNOWN_CARD_OUTCOMES[] = {
    card_outcome::FORWARDED,   card_outcome::SKIPPED,
    card_outcome::HELD,        card_outcome::AWAITING_APPROVAL,
    card_outcome::SUITABLE,    card_outcome::PREPARED,
    card_outcome::ANSWERED,    card_outcome::APPROVED,
    card_outcome::REJECTED,    card_outcome::FAILED,
    card_outcome::UNCONFIRMED, card_outcome::ALREADY_PROCESSED,
};

// One card's row.
struct CardHistoryEntry {
  // The card as it was last published (its picture path in the metadata as the source set
  // it), and its verdict then.
  domain::Candidate candidate;
  domain::Evaluation evaluation;
  // When the card was first recorded and last changed, local time with the offset.
  time::DateTime first_seen_at;
  time::DateTime updated_at;
  domain::RunMode mode;
  std::string outcome;
  // The notification kind that set the outcome ("action_result", "approval_result", ...).
  std::string last_kind;
  // The last action on the marketplace: its status, details, picture and the response text
  // that was filled in or sent. Absent until there is one.
  std::optional<domain::ActionResult> action;
  // The card's picture file, empty when it had none. The file may be gone: pictures are kept
  // for fewer days than rows.
  std::string picture_path;

  bool operator==(const CardHistoryEntry&) const = default;
};

// Which rows a query returns. Every condition given must hold.
struct CardHistoryQuery {
  // Words the subject, title, description or client's name must all contain, each as the
  // start of a word, ignoring case and the difference between ё and е. Blank: every card.
  std::string words{};
  // First seen at or after `seen_from` and before `seen_until` (instants; naive times are
  // taken as UTC).
  std::optional<time::DateTime> seen_from{};
  std::optional<time::DateTime> seen_until{};
  // Any of these outcomes; empty: every outcome.
  std::vector<std::string> outcomes{};
  // Passed every filter (true) or failed one (false).
  std::optional<bool> accepted{};
  // The card's price reaches into [price_from, price_to]: its maximum (unbounded for an
  // "from" price) is at least price_from and its minimum at most price_to.
  std::optional<double> price_from{};
  std::optional<double> price_to{};
  // Newest first; at most `limit` rows (0: all) after skipping `offset`.
  std::size_t limit = 0;
  std::size_t offset = 0;
};

// What a prune removed.
struct CardHistoryPruneResult {
  int rows = 0;
  int pictures = 0;
  bool operator==(const CardHistoryPruneResult&) const = default;
};

// Something the history did on its own that the tutor should hear of, once: a file that
// could not be read as a database (or failed its check) was renamed and a fresh one begun.
struct CardHistoryNotice {
  // Where the old file now is.
  std::string moved_to;
  // What the database said, in English.
  std::string cause;
  bool operator==(const CardHistoryNotice&) const = default;
};

// A history operation that did not succeed. Nothing of that operation is stored.
class CardHistoryError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "CardHistoryError"; }
};

class CardHistory {
 public:
  virtual ~CardHistory() = default;

  // Records what a notification says about its card, at `at` (local time with its offset),
  // under the run mode of the cycle that published it.
  // Success: a card without a row gets one, first seen at `at`. Every kind but
  // "already_processed" then sets the row's card, verdict, mode, outcome and update time:
  //   qualified -> forwarded, skipped -> skipped, held -> held,
  //   approval_required -> awaiting_approval, action_candidate -> suitable,
  //   action_result -> prepared ("prepared", "simulated_prepared"), answered (any other
  //     success), unconfirmed (status "unconfirmed") or failed,
  //   approval_result -> rejected ("rejected"), approved (any other success), unconfirmed
  //     or failed,
  //   any other kind -> that kind's own name;
  // an attached action result replaces the row's action. "already_processed" only adds the
  // row of a card never recorded, and leaves a recorded one as it is. The picture is the
  // card's metadata "screenshot_path", else the notification's photo when it carries no
  // action; a row keeps its picture once it has one.
  // Failure: throws CardHistoryError; the row is as before. A file found damaged is renamed
  // beside itself with the date and a fresh history started (see take_notices), and the
  // write retried there once. A file another program keeps locked for longer than a write
  // may wait fails the write, and the writes of the next minute fail at once with the same
  // message instead of waiting again: the file is not taken from under the other program,
  // whose closing would remove the journal of a fresh file of the same name.
  // Threads: safe from several threads; writes are serialised.
  virtual void record(const domain::Notification& notification, domain::RunMode mode,
                      const time::DateTime& at) = 0;

  // Success: the matching rows, newest first (by first sighting), paged as asked.
  // Failure: throws CardHistoryError (an unreadable file). A history that was never written
  // has no rows.
  // Threads: safe from several threads; a query during a write sees the rows before or
  // after it, never half of it.
  virtual std::vector<CardHistoryEntry> query(const CardHistoryQuery& query) = 0;
  // The number of rows the query would return without its limit and offset. As query.
  virtual std::int64_t count(const CardHistoryQuery& query) = 0;
  // The row of one card, if it has one. As query.
  virtual std::optional<CardHistoryEntry> find(const std::string& candidate_id) = 0;

  // Removes the rows last changed before `cutoff`, and the picture files of those rows that
  // no remaining row refers to and that are older than a week (a message still queued for
  // Telegram may carry a younger one).
  // Success: what was removed (the picture files actually deleted; one already gone is
  // not counted). Pictures go only after their rows are gone for good.
  // Failure: throws CardHistoryError; the rows and pictures are as before.
  // Threads: as record.
  virtual CardHistoryPruneResult prune(const time::DateTime& cutoff) = 0;

  // What the history did on its own since the last call (a damaged file moved aside), each
  // reported once. Never fails.
  virtual std::vector<CardHistoryNotice> take_notices() = 0;
};

}  // namespace halvik::ports
