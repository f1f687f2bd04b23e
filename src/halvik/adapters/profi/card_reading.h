// Turning what the orders page shows into cards: the raw card the page script returns, the
// fields read from its text, the order's identity, the publication time and the picture
// files. Nothing here touches the browser, so every rule can be checked on plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/domain/records.h"
#include "halvik/support/json.h"
#include "halvik/support/time.h"

namespace halvik::profi {

inline constexpr std::string_view PROFI_SOURCE_NAME = "profi-live";
// Card and response pictures older than this are deleted before a reading takes new ones.
inline constexpr int SCREENSHOT_RETENTION_DAYS = 7;

// One card as the page script found it; all texts.
struct RawCard {
  std::string title;
  std::string freshness;
  std::string text;  // the card's lines joined with " | "
  std::string href;  // absolute, or empty
  std::string capture_id;

  // From the script's object {title, freshness, text, href, captureId}; missing keys read
  // as empty texts.
  static RawCard from_json(const json::Json& value);
  bool operator==(const RawCard&) const = default;
};

// Fields read from a card's text; empty when not found.
struct CardFields {
  std::string title;
  std::string level;
  std::string location;
  std::string city;
  std::string person_name;
  std::string price_text;
  bool operator==(const CardFields&) const = default;
};

// "только что" or "N минут(а|ы) назад", anywhere in the text, ignoring case.
bool matches_freshness(std::string_view text);
// The marketplace's note that the student filled in the order form himself.
bool mentions_left_by_student(std::string_view text);

// The first name a card part names: the left-by-student note removed, everything before the
// first capital letter dropped, then the name tables decide. Empty when none.
std::string person_name_from_part(std::string_view part);
// The city of a location text ("Дистанционно · г. Москва" -> "Москва"); empty when the
// location names only a way of teaching.
std::string city_from_location(std::string_view location);
CardFields derive_card_fields(std::string_view card_text);

// "только что" is now, "N минут назад" N minutes earlier, anything else now.
time::DateTime publication_time(std::string_view freshness, const time::DateTime& now);

// The link with the order's identity only: scheme and host in lower case, no trailing "/",
// tracking parameters and the fragment dropped, the remaining query sorted.
std::string canonical_link(std::string_view url);
// What the identifier is the digest of: the canonical link, or, for a card without one,
// title|level|city|person|price text|first 300 characters of the card text.
std::string stable_identity(std::string_view href, std::string_view title, const CardFields& fields,
                            std::string_view card_text);

// The candidate a raw card gives, or nothing for a card without title, freshness or a
// usable price. `now` is the reading's time.
std::optional<domain::Candidate> build_candidate(const RawCard& raw, const time::DateTime& now);

// "YYYYMMDD_HHMMSS_card_<first 12 digits of the identifier>.png"
std::string card_picture_name(const time::DateTime& now, std::string_view candidate_id);
// "YYYYMMDD_HHMMSS_<prefix>_<6 random hex digits>.png"
std::string action_picture_name(const time::DateTime& now, std::string_view prefix);

// Deletes every ".png" directly in `dir` last modified more than SCREENSHOT_RETENTION_DAYS
// before `now`; files that cannot be read or deleted are left. Returns how many went.
int prune_pictures(const std::filesystem::path& dir, const time::DateTime& now);

// True for an address of the marketplace's login pages.
bool is_login_address(std::string_view url);

}  // namespace halvik::profi
