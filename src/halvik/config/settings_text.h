// The text formats the tutor types into the settings forms, with their parsers and
// formatters. Parse failures throw halvik::ValueError with a Russian message for the window
// and the Telegram price command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halvik/domain/records.h"
#include "halvik/support/json.h"

namespace halvik::config {

// Commas, semicolons and line breaks separate items; items are trimmed, empty ones dropped.
std::vector<std::string> split_items(std::string_view text);
// A list as the form shows it: one item per line.
std::string format_items(const std::vector<std::string>& items);

// One rule per row ("6-7 = 5", "1-4 = -", "5: 0"), rows split by semicolons and line
// breaks. Gives the profile file's objects {from_grade, to_grade, bonus}; bonus null rejects.
json::Json parse_grade_score_rules(std::string_view text);
// "1-4 = -", "5 = 0", "6-7 = 5": one line per rule.
std::string format_grade_score_rules(const std::vector<domain::GradeScoreRule>& rules);

// One threshold per row ("до 12 = 82"); gives {until_hour, minimum_score} objects. An empty
// text means no limit (until 24, score 0); a last row before hour 24 is extended to 24.
json::Json parse_score_thresholds(std::string_view text);
// "до 12 = 82": one line per threshold.
std::string format_score_thresholds(const std::vector<domain::ScoreThreshold>& thresholds);

// A form number: trimmed, a comma read as a decimal point. "{label}: требуется число".
double form_float(std::string_view text, std::string_view label);
// A form integer: trimmed decimal. "{label}: требуется целое число".
int form_int(std::string_view text, std::string_view label);

// The label a form field's messages start with ("Начало рабочего дня"); throws
// std::invalid_argument for a field that has none.
std::string_view form_field_label(std::string_view field);

}  // namespace halvik::config
