/*
 * Turns an optional resource root, data root and mode into a ready data directory and a filled
 * DesktopPaths. prepare_installed_layout settles the resource root first, because a development
 * run may use it as the data root too. It then creates the private folders, copies missing
 * settings, upgrades an old profile and exports the browser folder. Settings files are written
 * through a staging sibling, so a failed write leaves the target as it was. default_crash_log_path
 * repeats the choice of roots without creating anything.
 */
#include "halvik/config/installed_layout.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "halvik/platform/user_environment.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/text.h"

#ifndef HALVIK_INSTALLED_BUILD
#define HALVIK_INSTALLED_BUILD 0
#endif

namespace halvik::config {
namespace fs = std::filesystem;
using json::Json;

namespace {

// Absolute and without a trailing separator, so parent_path() is the real parent.
fs::path absolute_directory(const fs::path& p) {
  // Normalising works on the text alone: "." and ".." are folded without the path having to exist,
  // and symbolic links are not followed. A relative path is taken from the working directory.
  fs::path out = fs::absolute(p).lexically_normal();
  // "/app/res/" has an empty last component, and its parent_path() would be "/app/res" instead of
  // "/app". The legacy paths built from resources.parent_path() depend on this step. A bare root
  // such as "/" stays as it is.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
    out = out.parent_path();
  return out;
}

// Equality as the previous release's files are compared: objects key for key in any order,
// numbers by value (0 equals 0.0), never a boolean for a number.
bool same_value(const Json& a, const Json& b) {
  // Numbers come before the type test because one value can have several JSON types: a parsed 2 is
  // unsigned while Json(2) is signed, and the type test would call them different.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned())
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // An unsigned value above INT64_MAX equals no signed one. Without this test the conversion
    // below would wrap, and 18446744073709551615 would compare equal to -1.
    if (a.is_number_unsigned() && a.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return false;
    if (b.is_number_unsigned() && b.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return false;
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Keys are unique, so equal sizes together with every key of a found in b prove that the key
    // sets are the same. An extra key on either side makes the objects differ.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    // Unlike object members, array elements have to match position by position.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The factory profile of the previous release, which had no defaults_revision.
const Json& previous_factory_profile() {
  // Parsed once, on first use. upgrade_legacy_factory_profile compares installed files with these
  // exact values, so editing any of them stops untouched old profiles from being recognised.
  static const Json profile = json::parse(R"({
    "profile_id": "tutor-profile",
    "subjects": [],
    "minimum_average_price": 0,
    "price_score_ceiling": 6000,
    "excluded_keywords": [],
    "priority_keywords": [],
    "grade_score_rules": [{"from_grade": 1, "to_grade": 11, "bonus": 0}],
    "allowed_locations": [],
    "working_hour_start": 7,
    "working_hour_end": 24,
    "score_thresholds": [{"until_hour": 24, "minimum_score": 0}],
    "default_template": "{Доброго времени суток}, {Имя}! Могу вам помочь."
  })");
  return profile;
}

// Copies source over target through a sibling with the given suffix, which never survives.
void copy_through(const fs::path& source, const fs::path& target, const char* suffix) {
  // The suffix joins the file name without a separator: "profile.json" gives "profile.json.new" in
  // the same directory. The target is not touched until the staging file is completely written.
  fs::path staging = target;
  staging += suffix;
  try {
    files::write_file_synced(staging, files::read_file(source));
    files::replace_file(staging, target);
  } catch (...) {
    // The error_code overload keeps a failed cleanup from throwing here and hiding the error that
    // is being passed on.
    std::error_code ignored;
    fs::remove(staging, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove(staging, ignored);
}

}  // namespace

// The fallback name differs from the "consent.json" that prepare_installed_layout sets, so it
// applies just to paths filled in some other way. The fallback needs log to be set, since its
// directory is taken from there.
fs::path DesktopPaths::consent_file() const {
  return consent.value_or(log.parent_path() / "legal_acceptance.json");
}

fs::path DesktopPaths::notices_file() const {
  return notices.value_or(log.parent_path() / "external_service_notices.json");
}

fs::path DesktopPaths::history_file() const {
  return history.value_or(log.parent_path() / "activity_history.jsonl");
}

fs::path DesktopPaths::screenshots_dir() const {
  return log.parent_path() / "screenshots";
}

fs::path DesktopPaths::crash_log() const {
  return log.parent_path() / "gui_crash.log";
}

bool running_installed() {
  return HALVIK_INSTALLED_BUILD != 0;
}

fs::path default_resource_root(bool installed) {
  if (installed) return platform::executable_path().parent_path();
#ifdef HALVIK_PROJECT_DIR
  return platform::path_from_utf8(HALVIK_PROJECT_DIR);
#else
  return fs::current_path();
#endif
}

fs::path choose_data_root(const fs::path& resource_root, bool installed) {
  // Tested before the mode, so the override holds for installed and development runs alike. A
  // value of spaces counts as unset, and a relative one is resolved against the working directory.
  if (auto value = platform::get_environment("HALVIK_DATA_DIR")) {
    std::string trimmed = text::trim(*value);
    if (!trimmed.empty()) return absolute_directory(platform::expand_home(trimmed));
  }
  if (!installed) return absolute_directory(resource_root);
  if (auto value = platform::get_environment("LOCALAPPDATA")) {
    std::string trimmed = text::trim(*value);
    if (!trimmed.empty())
      return absolute_directory(platform::path_from_utf8(trimmed) / DATA_DIRECTORY_NAME);
  }
  if (auto local = platform::local_app_data_directory())
    return absolute_directory(*local / DATA_DIRECTORY_NAME);
  return absolute_directory(platform::home_directory() / "AppData" / "Local" / DATA_DIRECTORY_NAME);
}

void copy_default(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as existing and is not
  // written over. The test precedes the one on the source: a missing shipped file matters only
  // when a copy is needed.
  if (fs::exists(fs::symlink_status(destination, ec))) return;
  if (!fs::is_regular_file(source, ec))
    throw DefaultSettingsFileMissing("Не найден файл настроек по умолчанию: " +
                                     platform::path_to_utf8(source));
  if (destination.has_parent_path()) files::create_private_directories(destination.parent_path());
  copy_through(source, destination, ".new");
}

void upgrade_legacy_factory_profile(const fs::path& shipped, const fs::path& installed) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(shipped, ec) || !fs::is_regular_file(installed, ec)) return;
    const Json fresh = json::parse(files::read_file(shipped), true);
    const Json current = json::parse(files::read_file(installed), true);
    if (!fresh.is_object() || !current.is_object()) return;

    auto revision = fresh.find("defaults_revision");
    // Only a shipped profile of revision 2 may replace anything. The copied file then carries that
    // revision itself, so the next start stops at the test below and the upgrade happens once.
    if (revision == fresh.end() || !same_value(*revision, Json(2))) return;
    auto old_revision = current.find("defaults_revision");
    if (old_revision != current.end() && !old_revision->is_null()) return;
    auto runtime = current.find("runtime");
    // The whole section must equal {"mode": "notify"}; one more key in it already counts as a
    // change.
    if (runtime == current.end() || !same_value(*runtime, Json{{"mode", "notify"}})) return;
    auto profile = current.find("profile");
    // A working_hour_start of 7.0 still matches the factory value 7, while 8 keeps the installed
    // file.
    if (profile == current.end() || !same_value(*profile, previous_factory_profile())) return;

    // copy_default would refuse here because the installed file exists, so the copy is made
    // directly.
    copy_through(shipped, installed, ".upgrade");
  } catch (...) {
    // Any doubt keeps the tutor's file as it is.
  }
}

InstalledLayout prepare_installed_layout(const std::optional<fs::path>& resource_root,
                                         const std::optional<fs::path>& data_root,
                                         std::optional<bool> installed) {
  const bool is_installed = installed.value_or(running_installed());
  InstalledLayout layout;
  layout.resource_root =
      absolute_directory(resource_root ? *resource_root : default_resource_root(is_installed));
  layout.data_root = absolute_directory(
      data_root ? *data_root : choose_data_root(layout.resource_root, is_installed));

  const fs::path& resources = layout.resource_root;
  const fs::path& data = layout.data_root;
  std::error_code ec;
  // A resource root without a "defaults" folder holds the default files itself.
  const fs::path defaults =
      fs::is_directory(resources / "defaults", ec) ? resources / "defaults" : resources;
  const fs::path runtime = data / "runtime";
  // The runtime folder holds clients' names and orders: the owner's alone, also when an
  // earlier version created it open to every local user.
  files::create_private_directories(runtime);
  // Both folders are restricted before the settings are copied into them.
  files::restrict_to_owner(data);
  files::restrict_to_owner(runtime);

  // The copy must precede the upgrade: a fresh copy needs no upgrade, while an older file survives
  // the copy and is then examined. In development, source and destination can be the same file,
  // which both calls leave alone.
  copy_default(defaults / "profile.json", data / "profile.json");
  upgrade_legacy_factory_profile(defaults / "profile.json", data / "profile.json");
  copy_default(defaults / "live.json", data / "live.json");

  // Before any browser starts: the automation takes its browsers from the shipped builds.
  const fs::path browsers = resources / BROWSER_BUILDS_DIRECTORY_NAME;
  // Without a shipped folder the variable keeps whatever value it had.
  if (fs::is_directory(browsers, ec))
    platform::set_environment(std::string(BROWSER_BUILDS_ENVIRONMENT_VARIABLE),
                              platform::path_to_utf8(browsers));

  DesktopPaths& paths = layout.paths;
  paths.profile = data / "profile.json";
  paths.live = data / "live.json";
  // In development the old files lie beside the resource root: "/work/app/installer" gives
  // "/work/app/config.json".
  paths.legacy_live =
      is_installed ? data / "legacy_config.json" : resources.parent_path() / "config.json";
  paths.state = runtime / "live_state.json";
  paths.outbox = runtime / "live_outbox.jsonl";
  paths.session = runtime / "profi_storage_state.json";
  paths.import_session = is_installed ? data / "legacy_storage_state.json"
                                      : resources.parent_path() / "data" / "storage_state.json";
  // The directory of this path also decides where screenshots_dir() and crash_log() point.
  paths.log = runtime / "gui.log";
  paths.control = runtime / "control.json";
  paths.consent = runtime / "consent.json";
  paths.notices = runtime / "external_service_notices.json";
  paths.history = runtime / "activity_history.jsonl";
  return layout;
}

// With the same mode and no passed roots, this is the file that crash_log() names in the prepared
// layout, and it can be asked for before that layout exists.
fs::path default_crash_log_path(std::optional<bool> installed) {
  const bool is_installed = installed.value_or(running_installed());
  return choose_data_root(absolute_directory(default_resource_root(is_installed)), is_installed) /
         "runtime" / "gui_crash.log";
}

}  // namespace halvik::config
