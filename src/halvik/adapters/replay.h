// Offline adapters: orders recorded in a history file replayed as cards, and a gateway that
// only says what it would have done. Together with the outbox and a state store they run a
// past day of orders through the current engine without touching the marketplace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halvik/ports/ports.h"

namespace halvik::adapters {

// Reads a JSON Lines history file (UTF-8, a byte-order mark accepted), one observation of an
// order per line. Keys read, all optional, each by its text form (missing or null: empty):
// order_id (trimmed; lines without one are ignored), event_type, timestamp, price_text,
// title, text, url, subject, level, city, person_name.
//
// One card per order: the line with event_type "new_order_detected" wins over the others,
// otherwise the later timestamp, otherwise the later line. An order whose chosen line has no
// usable price gives no card. Cards come oldest first (cards without a time first) and carry
// source "profi-history" and metadata {"event_type": <the line's value>}.
class JsonlReplaySource : public ports::CandidateSource {
 public:
  // `report_date` (YYYY-MM-DD) keeps only lines whose timestamp text begins with it, as
  // written, without converting offsets; `limit` keeps the oldest cards. Throws
  // std::invalid_argument "report_date must use YYYY-MM-DD" or "limit cannot be negative".
  explicit JsonlReplaySource(std::filesystem::path path,
                             std::optional<std::string> report_date = std::nullopt,
                             std::optional<std::int64_t> limit = std::nullopt);

  // Reads the file afresh on every call; a missing file gives no cards. Other read failures
  // throw std::filesystem::filesystem_error.
  std::vector<domain::Candidate> fetch_candidates() override;

 private:
  std::filesystem::path path_;
  std::optional<std::string> report_date_;
  std::optional<std::int64_t> limit_;
};

// Always succeeds without touching any site: status "simulated_prepared" or "simulated" and
// details naming the card and the message length in characters. The evaluation is ignored.
class DryRunActionGateway : public ports::ActionGateway {
 public:
  domain::ActionResult prepare(const domain::Candidate& candidate,
                               const domain::Evaluation& evaluation,
                               const std::string& message) override;
  domain::ActionResult respond(const domain::Candidate& candidate,
                               const domain::Evaluation& evaluation,
                               const std::string& message) override;
};

// The dry run that also keeps a trace: every call is appended to `log` as one JSON line,
// {"operation": "prepare" | "respond", "candidate_id": ..., "message": ...}, and forced to
// disk before the call returns, so the calls of a process killed at any moment can be
// counted afterwards. Results are the dry run's.
// Failure: a line that cannot be written throws (std::filesystem::filesystem_error), and the
// call counts as not made.
class RecordingActionGateway : public DryRunActionGateway {
 public:
  explicit RecordingActionGateway(std::filesystem::path log) : log_(std::move(log)) {}
  const std::filesystem::path& log() const { return log_; }

  domain::ActionResult prepare(const domain::Candidate& candidate,
                               const domain::Evaluation& evaluation,
                               const std::string& message) override;
  domain::ActionResult respond(const domain::Candidate& candidate,
                               const domain::Evaluation& evaluation,
                               const std::string& message) override;

 private:
  void record(std::string_view operation, const domain::Candidate& candidate,
              const std::string& message);
  std::filesystem::path log_;
};

}  // namespace halvik::adapters
