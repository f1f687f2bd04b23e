// The seven-day picture sent to the tutor's chat: delivered cards and automatic responses
// per local day, drawn with QtGui and saved as PNG. Safe to call from a worker thread while
// a QGuiApplication runs on the main thread (Qt needs one for its fonts).
#pragma once

#include <filesystem>
#include <optional>

#include "halvik/support/time.h"

namespace halvik::telegram {

// Counts the outbox as daily_statistics does and writes the chart to `destination`.
// Throws when the outbox cannot be read, when no QGuiApplication exists, or when the
// picture cannot be written.
void render_statistics_chart(const std::filesystem::path& source,
                             const std::filesystem::path& destination,
                             std::optional<time::DateTime> now = std::nullopt);

// The TrueType file the chart uses: Arial from the Windows font folder (WINDIR, else
// C:/Windows), then DejaVu Sans; empty when neither exists (Qt's default font is used).
std::filesystem::path statistics_font_file(bool bold);

}  // namespace halvik::telegram
