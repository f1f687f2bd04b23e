/*
 * Picks the browser program to start by testing candidate paths in order of preference. A
 * configured path settles the matter alone; otherwise the build folders are tried, highest
 * revision first within a name, and then the system paths passed in. The first path that is a
 * regular file wins. Paths that fail are collected for the error message.
 */
#include "halvik/adapters/cdp/finder.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/process.h"
#include "halvik/support/files.h"

namespace halvik::cdp {
namespace {

namespace fs = std::filesystem;

bool is_program(const fs::path& path) {
  // With an error code, a path that is missing or cannot be examined is simply no program, instead
  // of throwing. Symbolic links are followed.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Program locations inside one build folder, per platform.
std::vector<fs::path> build_layouts() {
#if defined(_WIN32)
  return {"chrome-win64/chrome.exe", "chrome-win/chrome.exe"};
#elif defined(__APPLE__)
  return {"chrome-mac/Chromium.app/Contents/MacOS/Chromium",
          "chrome-mac-arm64/Chromium.app/Contents/MacOS/Chromium"};
#else
  return {"chrome-linux64/chrome", "chrome-linux/chrome"};
#endif
}

}  // namespace

std::vector<fs::path> system_browser_paths() {
#if defined(_WIN32)
  std::vector<fs::path> roots;
  // The wide form: a per-user folder holds the user's name, often not in the ANSI code page.
  for (const wchar_t* name : {L"PROGRAMFILES", L"PROGRAMFILES(X86)", L"LOCALAPPDATA"}) {
    // 32767 characters is the longest value Windows allows. The call returns 0 for an unset
    // variable and the size needed if the buffer is too small, so only a length within the buffer
    // is used.
    std::wstring value(32767, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n > 0 && n < value.size()) roots.emplace_back(value.substr(0, n));
  }
  std::vector<fs::path> paths;
  // The browser is the outer loop: Chrome is tried under every root before Chromium, and Edge
  // comes last.
  for (const char* relative :
       {"Google/Chrome/Application/chrome.exe", "Chromium/Application/chrome.exe",
        "Microsoft/Edge/Application/msedge.exe"}) {
    for (const auto& root : roots) paths.push_back((root / relative).make_preferred());
  }
  return paths;
#elif defined(__APPLE__)
  return {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
          "/Applications/Chromium.app/Contents/MacOS/Chromium",
          "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"};
#else
  // The real Chromium binary comes before its shell wrapper, which adds flags of its own.
  return {"/usr/lib/chromium/chromium",
          "/usr/lib/chromium-browser/chromium-browser",
          "/usr/bin/chromium",
          "/usr/bin/chromium-browser",
          "/snap/bin/chromium",
          "/opt/google/chrome/chrome",
          "/usr/bin/google-chrome",
          "/usr/bin/google-chrome-stable",
          "/opt/microsoft/msedge/msedge",
          "/usr/bin/microsoft-edge",
          "/usr/bin/microsoft-edge-stable"};
#endif
}

std::vector<fs::path> builds_browser_paths(const fs::path& builds_dir) {
  std::vector<fs::path> builds;
  std::error_code error;
  // A missing or unreadable folder ends the loop through the error code and contributes no builds.
  for (fs::directory_iterator it(builds_dir, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) builds.push_back(it->path());
  }
  // Build folders carry a revision number ("chromium-1169"): the greatest name is newest.
  std::sort(builds.begin(), builds.end(), [](const fs::path& a, const fs::path& b) {
    // Splits "chromium-1169" into ("chromium-", 1169), so it ranks above "chromium-998", which
    // plain text order would put first. The prefix is compared before the number, so revisions
    // only compete under the same prefix. A name without digits, or with a number too large, keeps
    // -1 and sorts last within its prefix.
    auto key = [](const fs::path& p) {
      std::string name = files::path_to_utf8(p.filename());
      auto digits = name.find_first_of("0123456789");
      std::string prefix = name.substr(0, digits);
      long long number = -1;
      if (digits != std::string::npos)
        std::from_chars(name.data() + digits, name.data() + name.size(), number);
      return std::make_pair(prefix, number);
    };
    return key(a) > key(b);
  });
  // Added after sorting so that it stays last; it lets the given folder be a build itself. Two
  // builds thus make three folders with two layouts each, six paths in all.
  builds.push_back(builds_dir);
  std::vector<fs::path> paths;
  for (const auto& build : builds) {
    for (const auto& layout : build_layouts()) paths.push_back((build / layout).make_preferred());
  }
  return paths;
}

fs::path find_browser_executable(const std::optional<fs::path>& configured,
                                 const std::optional<fs::path>& builds_dir,
                                 const std::vector<fs::path>& system_paths) {
  // A configured path that does not exist is an error, not a reason to start some other browser.
  // An empty path counts as not configured.
  if (configured && !configured->empty()) {
    if (is_program(*configured)) return *configured;
    throw BrowserNotFoundError("Configured browser executable does not exist: " +
                               files::path_to_utf8(*configured));
  }
  std::vector<fs::path> tried;
  if (builds_dir && !builds_dir->empty()) {
    for (const auto& path : builds_browser_paths(*builds_dir)) {
      if (is_program(path)) return path;
      tried.push_back(path);
    }
  }
  for (const auto& path : system_paths) {
    if (is_program(path)) return path;
    tried.push_back(path);
  }
  std::string message = "No Chromium, Chrome or Edge found; tried:";
  for (const auto& path : tried) message += " " + files::path_to_utf8(path) + ";";
  if (tried.empty())
    message += " nothing (no places to search)";
  else
    message.pop_back();
  // Every path tried adds a closing ";", and the last one has been cut off by now; with no paths
  // there was none to cut.
  throw BrowserNotFoundError(message);
}

}  // namespace halvik::cdp
