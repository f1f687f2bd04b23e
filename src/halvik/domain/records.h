// The value records of the decision core. Records are values: built once, validated on
// construction (std::invalid_argument with the exact English message), compared field by
// field and passed around as const. CycleReport is the one mutable accumulator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvik/support/json.h"
#include "halvik/support/time.h"

namespace halvik::domain {

using json::Json;
using time::DateTime;

enum class RunMode { NOTIFY, MANUAL, APPROVAL, AUTO };
std::string_view to_string(RunMode mode);
// nullopt for a text that is not one of the four values.
std::optional<RunMode> parse_run_mode(std::string_view value);

enum class PriceKind { AUTO, EXACT, RANGE, UP_TO, FROM };
std::string_view to_string(PriceKind kind);
// Throws std::invalid_argument for a text that is not one of the five values.
PriceKind parse_price_kind(std::string_view value);

struct PriceRange {
  double minimum;
  double maximum;
  std::string raw;
  PriceKind kind;

  PriceRange(double minimum, double maximum, std::string raw = {},
             PriceKind kind = PriceKind::AUTO);
  PriceRange(double minimum, double maximum, std::string raw, std::string_view kind);

  double average() const { return (minimum + maximum) / 2; }
  // The highest useful price: an open-ended FROM price reaches at least the ceiling.
  double potential_maximum(double score_ceiling) const;
  // "до 3000 ₽", "от 1000 ₽", "1500 ₽", "1000-2000 ₽".
  std::string display() const;
  bool operator==(const PriceRange&) const = default;
};

struct CandidateFields {
  std::string candidate_id{};
  std::string title{};
  std::string description{};
  std::string url{};
  PriceRange price{0.0, 0.0};
  std::string subject{};
  std::string grade{};
  std::string location{};
  std::string city{};
  std::string person_name{};
  bool remote = false;
  std::optional<DateTime> published_at{};
  std::string source = "unknown";
  Json metadata = Json::object();
  bool operator==(const CandidateFields&) const = default;
};

// One order card. Build it from designated fields: Candidate({.candidate_id = "1", ...}).
struct Candidate : CandidateFields {
  explicit Candidate(CandidateFields fields);

  // title, description, subject, grade, location (non-empty ones) joined by " | ".
  std::string searchable_text() const;
  bool left_by_student() const;
  bool operator==(const Candidate&) const = default;
};

struct ScoreThreshold {
  int until_hour;
  double minimum_score;
  ScoreThreshold(int until_hour, double minimum_score);
  bool operator==(const ScoreThreshold&) const = default;
};

struct GradeScoreRule {
  int from_grade;
  int to_grade;
  std::optional<double> bonus;  // absent: cards of these grades are rejected
  GradeScoreRule(int from_grade, int to_grade, std::optional<double> bonus = std::nullopt);
  bool operator==(const GradeScoreRule&) const = default;
};

inline constexpr std::string_view DEFAULT_TEMPLATE_TEXT = "{Доброго времени суток}, {Имя}!";
inline constexpr std::string_view DEFAULT_STUDENT_TEMPLATE_TEXT =
    "{Доброго времени суток}, {Имя}! Могу тебе помочь.";

std::vector<GradeScoreRule> default_grade_score_rules();
std::vector<ScoreThreshold> default_score_thresholds();

struct TutorProfileFields {
  std::string profile_id{};
  std::vector<std::string> subjects{};
  double minimum_average_price = 0.0;
  double price_score_ceiling = 6000.0;
  std::vector<std::string> excluded_keywords{};
  std::vector<std::string> priority_keywords{};
  std::vector<std::string> allowed_locations{};
  std::vector<GradeScoreRule> grade_score_rules = default_grade_score_rules();
  int working_hour_start = 7;
  int working_hour_end = 23;
  std::vector<ScoreThreshold> score_thresholds = default_score_thresholds();
  std::string default_template{DEFAULT_TEMPLATE_TEXT};
  std::string student_template{DEFAULT_STUDENT_TEMPLATE_TEXT};
  bool operator==(const TutorProfileFields&) const = default;
};

struct TutorProfile : TutorProfileFields {
  explicit TutorProfile(TutorProfileFields fields);
  bool operator==(const TutorProfile&) const = default;
};

struct Evaluation {
  bool accepted;
  double score;
  std::vector<std::string> reasons;
  std::vector<std::string> rejection_reasons;
  Evaluation(bool accepted, double score, std::vector<std::string> reasons = {},
             std::vector<std::string> rejection_reasons = {});
  bool operator==(const Evaluation&) const = default;
};

struct ActionResult {
  bool success;
  std::string status;
  std::string details;
  std::string screenshot_path;
  std::string message_text;
  ActionResult(bool success, std::string status, std::string details = {},
               std::string screenshot_path = {}, std::string message_text = {});
  bool operator==(const ActionResult&) const = default;
};

struct Notification {
  std::string kind;
  Candidate candidate;
  Evaluation evaluation;
  std::string message;
  std::optional<ActionResult> action_result;
  std::string photo_path;
  Notification(std::string kind, Candidate candidate, Evaluation evaluation, std::string message,
               std::optional<ActionResult> action_result = std::nullopt,
               std::string photo_path = {});
  bool operator==(const Notification&) const = default;
};

struct CandidateOutcome {
  std::string candidate_id;
  std::string title;
  double price_average = 0;
  double score = 0;
  std::string status;
  double price_minimum = 0;
  double price_maximum = 0;
  std::string price_kind;
  double price_scoring_value = 0;
  std::string city;
  std::string person_name;
  std::string details;
  std::string url;
  bool operator==(const CandidateOutcome&) const = default;
};

struct CycleReport {
  int fetched = 0;
  int duplicates = 0;
  int rejected = 0;
  int qualified = 0;
  int notified = 0;
  int approval_requested = 0;
  int manual_prepared = 0;
  int auto_responded = 0;
  int action_failed = 0;
  int auto_deferred = 0;
  // Reason text -> number of rejected cards, in order of first occurrence.
  std::vector<std::pair<std::string, int>> rejection_reasons;
  std::vector<CandidateOutcome> outcomes;
  // The cycle ended early when asked to (a stop): cards after the last outcome were left
  // for the next cycle, untouched.
  bool interrupted = false;

  void count_rejection_reason(const std::string& reason);
  int rejection_count(std::string_view reason) const;
  bool operator==(const CycleReport&) const = default;
};

}  // namespace halvik::domain
