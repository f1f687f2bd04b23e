/*
 * Loads the shipped legal texts, chooses between them and a remembered revision, and keeps the
 * tutor's acceptances in a JSON file. A hash over the version and the three texts ties these parts
 * together: it is calculated for the shipped document, checked when a remembered one is read back,
 * and stored with each acceptance. The store holds no data in memory. Each query reads the file
 * again, and accept and cache read it, change it and write it back whole, so members they don't
 * set are kept.
 */
#include "halvik/config/legal_documents.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "halvik/config/installed_layout.h"
#include "halvik/support/crypto.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"

namespace halvik::config {

namespace fs = std::filesystem;
using json::Json;

namespace {

// select_current_legal_document compares this time with the remembered document's, and a tie goes
// to the remembered one. Changed shipped texts therefore need a later time here, or a remembered
// copy goes on being shown.
constexpr std::string_view PUBLISHED_AT = "2026-09-25T00:00:00Z";
constexpr std::string_view CHANGE_SUMMARY =
    "Добавлено описание обезличенной аналитики сайта, инструкции и видео.";

bool blank(std::string_view value) {
  return text::trim(value).empty();
}

// The same JSON with the members of every object in code-point order, as the file is written.
Json sorted_keys(const Json& value) {
  // Arrays keep their order; just the objects inside them are sorted.
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // std::string compares bytes as unsigned values, which for UTF-8 gives the same order as
  // comparing code points.
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = sorted_keys(value.at(key));
  return out;
}

Json empty_file() {
  return Json{{"version", 2}, {"accepted_versions", Json::object()}};
}

std::string read_text(const fs::path& path) {
  std::error_code ec;
  // A directory under that name, or a path whose state can't be read, is reported as missing too.
  if (!fs::is_regular_file(path, ec))
    throw FileNotFoundError("Не найден файл юридических документов: " + files::path_to_utf8(path));
  return files::read_file(path);
}

}  // namespace

LegalDocument LegalDocument::from_mapping(const Json& mapping) {
  if (!mapping.is_object()) throw ValueError("Юридический документ должен быть объектом");
  // Only the presence of the member is checked here. A value of another type is taken in its text
  // form, so a version written as the number 3 becomes "3".
  auto required = [&](const char* key) {
    auto it = mapping.find(key);
    if (it == mapping.end())
      throw ValueError(std::string("В юридическом документе нет поля ") + key);
    return json::to_text(*it);
  };
  LegalDocument document;
  // The version is trimmed before the hash is checked, so the hash must have been made from the
  // trimmed form. The three texts stay exactly as stored, because one changed space in them alters
  // the hash.
  document.version = text::trim(required("version"));
  document.terms_text = required("terms_text");
  document.privacy_text = required("privacy_text");
  document.data_map_text = required("data_map_text");
  document.published_at = required("published_at");
  // calculate_content_hash returns lower-case digits, so a hash stored in capitals or with spaces
  // around it has to be brought to that form first.
  document.content_hash = text::lower(text::trim(required("content_hash")));
  // An absent or empty summary leaves the field's default, an empty string.
  if (auto it = mapping.find("change_summary"); it != mapping.end() && json::truthy(*it))
    document.change_summary = text::trim(json::to_text(*it));
  if (auto it = mapping.find("requires_reacceptance"); it != mapping.end())
    document.requires_reacceptance = json::truthy(*it);

  if (document.version.empty()) throw ValueError("Пустая редакция юридического документа");
  if (blank(document.terms_text) || blank(document.privacy_text) || blank(document.data_map_text))
    throw ValueError("Пустой текст юридического документа");
  // The summary, the publication time and requires_reacceptance are outside the hash, so a
  // difference in them is not noticed here.
  if (document.content_hash != calculate_content_hash(document.version, document.terms_text,
                                                      document.privacy_text,
                                                      document.data_map_text))
    throw ValueError("Хэш юридического документа не совпадает с его текстом");
  return document;
}

// The hash is written as it stands, not calculated again. If a text was changed after the hash was
// set, from_mapping refuses the record when it is read back.
Json LegalDocument::to_mapping() const {
  return Json{{"version", version},
              {"terms_text", terms_text},
              {"privacy_text", privacy_text},
              {"data_map_text", data_map_text},
              {"change_summary", change_summary},
              {"requires_reacceptance", requires_reacceptance},
              {"published_at", published_at},
              {"content_hash", content_hash}};
}

std::string calculate_content_hash(std::string_view version, std::string_view terms_text,
                                   std::string_view privacy_text, std::string_view data_map_text) {
  // The member names and the set of members are part of what is hashed. Changing either gives
  // every document a new hash: remembered documents no longer pass from_mapping, and recorded
  // acceptances no longer match.
  Json canonical{{"version", version},
                 {"terms_text", terms_text},
                 {"privacy_text", privacy_text},
                 {"data_map_text", data_map_text}};
  return crypto::sha256_hex(json::dump_hashing(canonical));
}

fs::path legal_defaults_directory(bool installed) {
  // A development run keeps its resources in the project's installer folder, as the launcher.
  fs::path root = default_resource_root(installed);
  if (!installed) root /= "installer";
  return root / "legal_defaults";
}

LegalDocument bundled_legal_document(const fs::path& folder) {
  LegalDocument document;
  document.version = std::string(DEFAULT_LEGAL_VERSION);
  document.terms_text = read_text(folder / "terms.md");
  document.privacy_text = read_text(folder / "privacy.md");
  document.data_map_text = read_text(folder / "data-map.md");
  document.change_summary = std::string(CHANGE_SUMMARY);
  // With false, a tutor who has accepted any earlier revision is not asked again for this one; see
  // requires_acceptance.
  document.requires_reacceptance = false;
  document.published_at = std::string(PUBLISHED_AT);
  // Has to follow the assignment of the version and the three texts, which are its input.
  document.content_hash = calculate_content_hash(document.version, document.terms_text,
                                                 document.privacy_text, document.data_map_text);
  return document;
}

LegalDocument bundled_legal_document() {
  return bundled_legal_document(legal_defaults_directory(running_installed()));
}

LegalDocument select_current_legal_document(const std::optional<LegalDocument>& cached,
                                            const LegalDocument& shipped) {
  if (!cached) return shipped;
  auto remembered = time::parse_iso(cached->published_at);
  auto bundled = time::parse_iso(shipped.published_at);
  // A time with a UTC offset and one without can't be put in order, so such a pair falls back to
  // the shipped document.
  if (!remembered || !bundled || remembered->aware() != bundled->aware()) return shipped;
  return time::compare(*remembered, *bundled) != std::strong_ordering::less ? *cached : shipped;
}

// The shipped texts are read even when the remembered document wins, so a missing text throws in
// that case too.
LegalDocument select_current_legal_document(const std::optional<LegalDocument>& cached) {
  return select_current_legal_document(cached, bundled_legal_document());
}

LegalAcceptanceStore::LegalAcceptanceStore(fs::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

Json LegalAcceptanceStore::read() const {
  try {
    Json data = json::parse(files::read_file(path_));
    // A root that is valid JSON but not an object, such as [], also ends in the empty structure.
    // The next write then replaces the file's old content.
    if (data.is_object()) return data;
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: nothing was accepted.
  }
  return empty_file();
}

void LegalAcceptanceStore::write(const Json& data) const {
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
  files::write_file_atomic(
      path_, files::with_platform_newlines(json::dump_indented(sorted_keys(data)) + "\n"));
}

bool LegalAcceptanceStore::accepted(const LegalDocument& document) const {
  const Json data = read();
  auto entries = data.find("accepted_versions");
  if (entries == data.end() || !entries->is_object()) return false;
  auto entry = entries->find(document.version);
  if (entry == entries->end() || !entry->is_object()) return false;
  auto hash = entry->find("content_hash");
  // The hash is compared as well as the version: new texts under an already accepted version count
  // as not accepted. The type test must come first, because get_ref throws for a value that isn't
  // a string.
  return hash != entry->end() && hash->is_string() &&
         hash->get_ref<const std::string&>() == document.content_hash;
}

// One entry for whatever revision is enough; its content is not examined.
bool LegalAcceptanceStore::has_any_acceptance() const {
  const Json data = read();
  auto entries = data.find("accepted_versions");
  return entries != data.end() && entries->is_object() && !entries->empty();
}

bool LegalAcceptanceStore::requires_acceptance(const LegalDocument& document) const {
  if (accepted(document)) return false;
  // Suppose the file holds an entry for revision A and the document is B. With the flag false
  // nothing is asked; with the flag true B must be accepted. With an empty file B must be accepted
  // either way.
  return document.requires_reacceptance || !has_any_acceptance();
}

std::string LegalAcceptanceStore::accept(const LegalDocument& document,
                                         std::string_view app_version) {
  Json data = read();
  Json entries = Json::object();
  // A member of the wrong type is replaced by an empty object, since adding a key to it would
  // throw. Otherwise the entries of earlier revisions are carried over.
  if (auto it = data.find("accepted_versions"); it != data.end() && it->is_object()) entries = *it;
  const std::string accepted_at =
      time::format_iso(time::to_utc(clock_()), time::Precision::MICROSECONDS, /*utc_z=*/true);
  // Accepting the same version again overwrites its entry, so the latest time, hash and program
  // version remain.
  entries[document.version] = Json{{"accepted", true},
                                   {"accepted_at", accepted_at},
                                   {"content_hash", document.content_hash},
                                   {"app_version", app_version}};
  data["accepted_versions"] = std::move(entries);
  data["version"] = 2;
  data["current_document"] = document.to_mapping();
  // The time is returned only after the write has succeeded; a failed write throws and the caller
  // gets no acceptance time.
  write(data);
  return accepted_at;
}

// Leaves accepted_versions alone, so remembering a document never counts as accepting it.
void LegalAcceptanceStore::cache(const LegalDocument& document) {
  Json data = read();
  data["version"] = 2;
  data["current_document"] = document.to_mapping();
  write(data);
}

std::optional<LegalDocument> LegalAcceptanceStore::cached_document() const {
  const Json data = read();
  auto current = data.find("current_document");
  if (current == data.end() || !current->is_object()) return std::nullopt;
  try {
    return LegalDocument::from_mapping(*current);
  } catch (const std::invalid_argument&) {
    // Without a remembered document, select_current_legal_document returns the shipped one.
    return std::nullopt;
  }
}

}  // namespace halvik::config
