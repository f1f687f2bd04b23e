// The per-user data directory, the files that must exist before the window opens, and the
// fixed file paths every desktop part uses.
//
// Installed or development run: decided at build time by HALVIK_INSTALLED_BUILD (1 for the
// installer's build, 0 or absent for the project tree). A development run without a passed
// resource root uses HALVIK_PROJECT_DIR, or the working directory when that is not defined.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "halvik/support/errors.h"

namespace halvik::config {

// Name of the data directory inside the local application data folder.
inline constexpr std::string_view DATA_DIRECTORY_NAME = "Halvik";
// Directory of browser builds shipped in the resource root, and the variable that points
// the browser automation at it.
inline constexpr std::string_view BROWSER_BUILDS_DIRECTORY_NAME = "browsers";
inline constexpr std::string_view BROWSER_BUILDS_ENVIRONMENT_VARIABLE = "HALVIK_BROWSERS_PATH";

// A shipped default file is missing when a first-run copy needs it.
class DefaultSettingsFileMissing : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "FileNotFoundError"; }
};

struct DesktopPaths {
  std::filesystem::path profile;
  std::filesystem::path live;
  std::filesystem::path legacy_live;
  std::filesystem::path state;
  std::filesystem::path outbox;
  std::filesystem::path session;
  std::filesystem::path import_session;
  std::filesystem::path log;
  std::filesystem::path control;
  // When absent, the window uses a file of fixed name beside `log` (the *_file() helpers).
  std::optional<std::filesystem::path> consent;
  std::optional<std::filesystem::path> notices;
  std::optional<std::filesystem::path> history;

  std::filesystem::path consent_file() const;
  std::filesystem::path notices_file() const;
  std::filesystem::path history_file() const;
  // Card and response pictures, in the directory of `log`.
  std::filesystem::path screenshots_dir() const;
  // The launcher's crash report, in the directory of `log`.
  std::filesystem::path crash_log() const;

  bool operator==(const DesktopPaths&) const = default;
};

struct InstalledLayout {
  std::filesystem::path resource_root;
  std::filesystem::path data_root;
  DesktopPaths paths;

  bool operator==(const InstalledLayout&) const = default;
};

// True in the installer's build.
bool running_installed();

// Installed: the folder of the running program. Development: the project folder.
std::filesystem::path default_resource_root(bool installed);

// HALVIK_DATA_DIR (with "~" expanded) when set and not blank; in development the resource
// root; otherwise "Halvik" in the local application data folder (LOCALAPPDATA, then the
// system's own per-user folder, then ~/AppData/Local). Absolute.
std::filesystem::path choose_data_root(const std::filesystem::path& resource_root, bool installed);

// Creates the data directory with its `runtime` folder, copies the shipped profile and live
// settings on first run, upgrades an untouched old factory profile, points the browser
// automation at shipped browser builds, and returns the paths. Absent arguments take the
// running program's defaults.
InstalledLayout prepare_installed_layout(
    const std::optional<std::filesystem::path>& resource_root = std::nullopt,
    const std::optional<std::filesystem::path>& data_root = std::nullopt,
    std::optional<bool> installed = std::nullopt);

// <data directory of that mode>/runtime/gui_crash.log; creates nothing.
std::filesystem::path default_crash_log_path(std::optional<bool> installed = std::nullopt);

// Copies source to destination through "<destination>.new" unless the destination exists in
// any form. Throws DefaultSettingsFileMissing when the source is not a file.
void copy_default(const std::filesystem::path& source, const std::filesystem::path& destination);

// Replaces the installed profile by the shipped one only when the installed one is the
// untouched factory profile of the previous release. Never throws.
void upgrade_legacy_factory_profile(const std::filesystem::path& shipped,
                                    const std::filesystem::path& installed);

}  // namespace halvik::config
