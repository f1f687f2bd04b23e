// Recognition of a Russian first name at the start of a noisy text read from an order card.
// The greeting of a response is built from this name, so anything doubtful yields nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace halvik::domain {

// Fixed tables of lower-case Cyrillic names, each in character-code order.
extern const std::span<const std::string_view> MALE_FIRST_NAMES;
extern const std::span<const std::string_view> FEMALE_FIRST_NAMES;
// Everyday short and pet forms of both sexes.
extern const std::span<const std::string_view> SHORT_FIRST_NAMES;

struct FirstNameMatch {
  std::string name;    // recognised first name, or empty
  std::string gender;  // "male", "female", or empty (short forms, no match)
  double score = 0.0;  // 0.0 to 1.0

  bool operator==(const FirstNameMatch&) const = default;
};

// Comparison form of one word: trimmed, lower case, only Cyrillic letters and hyphens kept,
// ё written as е.
std::string normalize_name_token(std::string_view value);

// Looks at the first word only. An exact hit (short form or full name) returns the word as
// written; a near miss of a full name returns the table's spelling in title case.
FirstNameMatch match_first_name(std::string_view raw_name);

// The first name to show and greet with, in title case, or empty text.
std::string cleanup_person_name(std::string_view raw_name);

// Ratcliff/Obershelp similarity 2 * matches / (|a| + |b|), without junk heuristics; 1.0 for
// two empty texts.
double ratcliff_obershelp_ratio(std::u32string_view a, std::u32string_view b);

}  // namespace halvik::domain
