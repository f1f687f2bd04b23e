// Russian display texts the monitoring worker writes for the tutor.
#pragma once

#include <string>
#include <string_view>

#include "halvik/domain/records.h"
#include "halvik/workers/events.h"

namespace halvik::workers {

// A scorer's rejection reason in Russian; unknown texts pass through.
std::string human_rejection_reason(std::string_view reason);
// "; "-separated details, each part translated.
std::string human_outcome_details(std::string_view details);
// The outcome's price as the tutor reads it.
std::string format_outcome_price(const domain::CandidateOutcome& outcome);
// The outcome status as a phrase; unknown statuses unchanged.
std::string outcome_status_text(std::string_view status);
// The feed level of a card's line, by its outcome: skipped cards warn, forwarded or answered
// ones succeed, the rest inform.
LogLevel outcome_level(std::string_view status);

}  // namespace halvik::workers
