// Which browser program to start: the one the settings name, else one from the folder of
// browser builds shipped with the program, else a Chromium, Chrome or Edge installed in the
// usual places of the platform.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace halvik::cdp {

// The usual installation places of Chromium, Chrome and Edge on this platform, in the
// order they are tried.
std::vector<std::filesystem::path> system_browser_paths();

// The programs a folder of browser builds may hold: <builds>/<build>/chrome-linux/chrome,
// chrome-win/chrome.exe and their 64-bit spellings, newest build name first, then the same
// layouts directly in <builds>.
std::vector<std::filesystem::path> builds_browser_paths(const std::filesystem::path& builds_dir);

// The program to start. `configured` wins when given; a configured path that is not a file
// is an error, never silently replaced. Otherwise `builds_dir` (when given and present),
// then `system_paths`. Throws BrowserNotFoundError naming every place tried.
std::filesystem::path find_browser_executable(
    const std::optional<std::filesystem::path>& configured,
    const std::optional<std::filesystem::path>& builds_dir = std::nullopt,
    const std::vector<std::filesystem::path>& system_paths = system_browser_paths());

}  // namespace halvik::cdp
