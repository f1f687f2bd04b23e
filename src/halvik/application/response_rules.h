// When an automatic response may go out, and the texts sent to clients and to the tutor.
// Every `now` is a local wall-clock time; only its hour (and, for waiting, its full value)
// matters, with or without an offset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halvik/domain/records.h"

namespace halvik::application {

using domain::Candidate;
using domain::Evaluation;
using domain::TutorProfile;
using time::DateTime;

inline constexpr std::string_view DEFAULT_RESPONSE_TEMPLATE = domain::DEFAULT_TEMPLATE_TEXT;

bool within_working_hours(const TutorProfile& profile, const DateTime& now);
// Seconds until the working window opens; 0 inside it.
double seconds_until_working_hours(const TutorProfile& profile, const DateTime& now);

class AutoResponsePolicy {
 public:
  explicit AutoResponsePolicy(TutorProfile profile) : profile_(std::move(profile)) {}
  const TutorProfile& profile() const { return profile_; }
  double minimum_score(const DateTime& now) const;
  bool within_working_hours(const DateTime& now) const;
  bool allows(double score, const DateTime& now) const;
  std::string hold_reason(double score, const DateTime& now) const;

 private:
  TutorProfile profile_;
};

std::string greeting_for_hour(int hour);
// The client's response text: greeting and name placeholders filled in, punctuation left
// by an empty name tidied. Without `now` the current local time is used.
std::string render_message_template(std::string_view template_text, const Candidate& candidate,
                                    const std::optional<DateTime>& now = std::nullopt);
const std::string& response_template_for_candidate(const TutorProfile& profile,
                                                   const Candidate& candidate);
// Five lines for the tutor's chat: price, subject, rating, status, link.
std::string format_candidate_notification(const Candidate& candidate, const Evaluation& evaluation,
                                          std::string_view status);

}  // namespace halvik::application
