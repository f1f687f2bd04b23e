// Starting the program when the user logs in: the per-user Run key of the registry on
// Windows, an XDG autostart entry elsewhere. Either way the program is started with
// START_MINIMIZED_ARGUMENT, so it comes up in the tray instead of in front of the tutor.
#pragma once

#include <filesystem>
#include <string>

#include "halvik/support/errors.h"

namespace halvik::platform {

inline constexpr const char* START_MINIMIZED_ARGUMENT = "--minimized";

class StartWithSystemError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "StartWithSystemError"; }
};

class StartWithSystem {
 public:
  // `program` is what the entry starts. Windows keeps the entry as the value "Halvik" of
  // HKCU\Software\Microsoft\Windows\CurrentVersion\Run; elsewhere it is "halvik.desktop" in
  // `autostart_dir`, by default the "autostart" folder of user_config_directory().
  explicit StartWithSystem(std::filesystem::path program, std::filesystem::path autostart_dir = {});

  // True when the entry is there and starts `program` as enable() writes it (an entry of an
  // earlier install in another folder does not count).
  bool enabled() const;
  // Writes the entry, replacing one that is there. Throws StartWithSystemError.
  void enable() const;
  // Removes the entry; nothing happens when there is none. Throws StartWithSystemError.
  void disable() const;

  // The command line the entry runs: the program, quoted, and START_MINIMIZED_ARGUMENT.
  std::string command_line() const;
  // The autostart entry's file (empty on Windows).
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path program_;
  std::filesystem::path autostart_dir_;
};

// The user's own entry for the running program.
StartWithSystem start_with_system_for_user();

// The Exec line of a desktop entry that starts `program` with `argument`: the program quoted
// and escaped as the Desktop Entry Specification asks, so any path starts exactly that file.
// Throws StartWithSystemError for a path no entry can hold (a line break in it).
std::string desktop_exec_line(const std::filesystem::path& program, const std::string& argument);

}  // namespace halvik::platform
