/*
 * Records in a JSON file which service notices the user has acknowledged, and answers whether a
 * given one has been. Each query or update validates the service name and reads the file afresh,
 * so nothing is cached between calls. An update changes only its own service's entry and writes
 * the whole document back.
 */
#include "halvik/platform/external_service_notices.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"

namespace halvik::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ROOT_KEY = "external_service_notices";

// NOTICE_MESSAGES is the list of valid names, so a service added there is accepted here without
// further changes.
void check_service(std::string_view service) {
  const bool known = std::ranges::any_of(
      NOTICE_MESSAGES, [service](const ServiceText& t) { return t.service == service; });
  if (!known) throw ValueError("Неизвестный внешний сервис: " + std::string(service));
}

// Valid JSON whose top level is not an object, such as an array, also ends in the empty object
// below.
json::Json read_object(const fs::path& path) {
  try {
    json::Json value = json::parse(files::read_file(path));
    if (value.is_object()) return value;
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: no acknowledgements.
  }
  return json::Json::object();
}

}  // namespace

ExternalServiceNoticeStore::ExternalServiceNoticeStore(fs::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

bool ExternalServiceNoticeStore::acknowledged(std::string_view service) const {
  check_service(service);
  const json::Json data = read_object(path_);
  if (!data.contains(ROOT_KEY)) return false;
  const json::Json& root = data.at(std::string(ROOT_KEY));
  if (!root.is_object() || !root.contains(service)) return false;
  const json::Json& entry = root.at(std::string(service));
  // Two forms are accepted: a bare true or false, and the object with an "acknowledged" member
  // that acknowledge writes.
  if (entry.is_boolean()) return entry.get<bool>();
  if (entry.is_object())
    return entry.contains("acknowledged") && json::truthy(entry.at("acknowledged"));
  return false;
}

void ExternalServiceNoticeStore::acknowledge(std::string_view service) {
  check_service(service);
  json::Json data = read_object(path_);
  json::Json root = json::Json::object();
  // Starts from the existing entries so other services keep theirs; a member that is not an object
  // is replaced.
  if (auto it = data.find(ROOT_KEY); it != data.end() && it->is_object()) root = *it;

  json::Json entry = json::Json::object();
  entry["acknowledged"] = true;
  entry["acknowledged_at"] =
      time::format_iso(time::to_utc(clock_()), time::Precision::MICROSECONDS, /*utc_z=*/true);
  root[std::string(service)] = std::move(entry);
  data[std::string(ROOT_KEY)] = std::move(root);

  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
  files::write_file_atomic(path_, files::with_platform_newlines(json::dump_indented(data) + "\n"));
}

}  // namespace halvik::platform
