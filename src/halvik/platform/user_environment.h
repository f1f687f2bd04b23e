// Process environment and the per-user folders the program keeps its files in. Texts are
// UTF-8 on every platform (the wide Windows forms are converted here).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvik::platform {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> get_environment(const std::string& name);
// Sets the variable for this process and the programs it starts afterwards.
void set_environment(const std::string& name, const std::string& value);
// Removes the variable from this process's environment.
void unset_environment(const std::string& name);

// The user's home folder: USERPROFILE on Windows, HOME (or the user database) elsewhere.
// Throws std::runtime_error when there is none.
std::filesystem::path home_directory();

// "~" or a leading "~/" stands for the home folder; any other path is returned unchanged.
std::filesystem::path expand_home(const std::string& utf8);

// The per-user local application data folder. Windows asks the shell's known-folder store;
// elsewhere XDG_DATA_HOME, or ~/.local/share, plays that part. nullopt when none is known.
std::optional<std::filesystem::path> local_app_data_directory();

// The per-user configuration folder outside the program's data: XDG_CONFIG_HOME or
// ~/.config (APPDATA on Windows).
std::filesystem::path user_config_directory();

// Full path of the running program.
std::filesystem::path executable_path();

}  // namespace halvik::platform
