// The legal documents the program ships (terms of use, privacy policy, the map of the data it
// keeps), the choice between the shipped revision and the one remembered at the last start,
// and the file that records which revisions the tutor accepted.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/support/json.h"
#include "halvik/support/time.h"

namespace halvik::config {

inline constexpr std::string_view DEFAULT_LEGAL_VERSION = "2026-09-25.1";

struct LegalDocument {
  std::string version;
  std::string terms_text;
  std::string privacy_text;
  std::string data_map_text;
  std::string change_summary;
  bool requires_reacceptance = false;
  std::string published_at;
  std::string content_hash;

  // Builds and validates a record from a JSON object; throws halvik::ValueError when a
  // required member is missing, a text is blank or the hash does not match the texts.
  static LegalDocument from_mapping(const json::Json& mapping);
  // All eight fields under their names.
  json::Json to_mapping() const;
  bool operator==(const LegalDocument&) const = default;
};

// Lower-case hexadecimal SHA-256 of the canonical JSON of the version and the three texts.
std::string calculate_content_hash(std::string_view version, std::string_view terms_text,
                                   std::string_view privacy_text, std::string_view data_map_text);

// The folder of the three shipped texts ("terms.md", "privacy.md", "data-map.md"): beside the
// installed program, or installer/legal_defaults in the project tree.
std::filesystem::path legal_defaults_directory(bool installed);

// The shipped revision, its texts read from `folder` (the running program's own when not
// given). Throws FileNotFoundError when a text is missing.
LegalDocument bundled_legal_document();
LegalDocument bundled_legal_document(const std::filesystem::path& folder);

// The revision to show: the remembered one when it was published at the same time as the
// shipped one or later, else the shipped one (also when either time does not read or the two
// cannot be compared).
LegalDocument select_current_legal_document(const std::optional<LegalDocument>& cached);
LegalDocument select_current_legal_document(const std::optional<LegalDocument>& cached,
                                            const LegalDocument& shipped);

// The acceptance file: {"version": 2, "accepted_versions": {revision: entry},
// "current_document": {...}}. Unreadable or malformed content counts as nothing accepted.
// Writes replace the file whole (keys sorted, crash-safe) and throw
// std::filesystem::filesystem_error on failure. UI thread only.
class LegalAcceptanceStore {
 public:
  using Clock = std::function<time::DateTime()>;
  explicit LegalAcceptanceStore(std::filesystem::path path, Clock clock = time::now_utc);

  bool accepted(const LegalDocument& document) const;
  bool has_any_acceptance() const;
  // False when accepted; else true when the revision asks for it again or nothing was
  // ever accepted.
  bool requires_acceptance(const LegalDocument& document) const;
  // Records the acceptance and remembers the document; returns the acceptance time text.
  std::string accept(const LegalDocument& document, std::string_view app_version);
  // Remembers the document as the current one.
  void cache(const LegalDocument& document);
  // The remembered document, when it is there and valid.
  std::optional<LegalDocument> cached_document() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  json::Json read() const;
  void write(const json::Json& data) const;

  std::filesystem::path path_;
  Clock clock_;
};

}  // namespace halvik::config
