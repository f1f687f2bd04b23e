// Price parsing and card scoring: pure functions of the card text and the tutor's profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/domain/records.h"

namespace halvik::domain {

// The price a card text names, or nullopt when it holds no usable number. Throws
// std::invalid_argument ("Price must be finite") for a number too large to be finite.
std::optional<PriceRange> parse_price_range(std::string_view raw_text);

// White-space runs to one blank, trimmed, lower case, ё -> е.
std::string normalize_text(std::string_view value);
// The terms (as configured) whose normal form occurs in the text; each normal form once.
std::vector<std::string> contains_any(std::string_view text, const std::vector<std::string>& terms);
// The subjects (as configured) found in the text in some common case form.
std::vector<std::string> contains_subjects(std::string_view text,
                                           const std::vector<std::string>& subjects);
// The lowest school grade named on the card (grade field first, then the whole card).
std::optional<int> extract_school_grade(const Candidate& candidate);

class CandidateScorer {
 public:
  static constexpr double PRICE_WEIGHT = 40.0;
  static constexpr double SUBJECT_WEIGHT = 40.0;
  static constexpr double PRIORITY_WEIGHT = 5.0;

  explicit CandidateScorer(TutorProfile profile) : profile_(std::move(profile)) {}

  const TutorProfile& profile() const { return profile_; }
  double maximum_raw_score() const;
  // `now` is accepted for symmetry with the other policies and ignored.
  Evaluation evaluate(const Candidate& candidate,
                      const std::optional<DateTime>& now = std::nullopt) const;

 private:
  TutorProfile profile_;
};

}  // namespace halvik::domain
