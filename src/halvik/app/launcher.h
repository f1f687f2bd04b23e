// The desktop program's entry: the data directory, the single running copy, the window and
// its main loop, and the crash report when any of it fails.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "halvik/config/installed_layout.h"
#include "halvik/desktop/controller/window_controller.h"
#include "halvik/desktop/dialogs.h"

namespace halvik::app {

// HALVIK_GUI_AUTOCLOSE_MS: absent or blank gives nothing; a whole number gives that many
// milliseconds but at least 100; anything else throws ValueError.
std::optional<int> autoclose_milliseconds();

// Takes the single-instance guard (a second copy shows "Halvik уже работает" and returns 0
// without building a window), builds the window on `paths`, shows it unless the legal
// documents were declined, closes it after HALVIK_GUI_AUTOCLOSE_MS when set, runs the main
// loop and returns 0. The guard is released in every case. `options.paths` is replaced by
// `paths`. Needs a QApplication.
// With `minimized` (the start with the system) the window stays in the tray, or starts
// minimised where there is no tray.
int run_desktop(const config::DesktopPaths& paths, desktop::Dialogs& dialogs,
                desktop::WindowOptions options = {}, bool minimized = false);

// The report of a failure that ended the program: its type and message and the call stack
// where it was raised.
std::string crash_report_text(const std::exception& failure);
// Writes the report into `path` (its folder is created), replacing an earlier one. Throws on
// a file-system error.
void write_crash_report(const std::filesystem::path& path, const std::string& report);

// The whole program after the QApplication exists: prepares the data directory, makes it the
// working directory and runs the window. A failure is written to gui_crash.log and shown in
// the box "Не удалось открыть GUI:"; the result is then 1.
// With `demo`, the window runs on the demo's own data directory beside the stand-ins of the
// marketplace and the Bot API, started here for the window's life.
int launch_desktop(bool demo = false, bool minimized = false);

}  // namespace halvik::app
