// Shared pieces of the marketplace adapter tests: the sandbox marketplace, the browser to
// drive, live settings pointing at the sandbox and a per-test data protection key.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/config/live_settings.h"
#include "halvik/platform/data_protection.h"
#include "sandbox/marketplace/marketplace_sandbox.h"
#include "testing/test_display.h"
#include "testing/testing.h"

namespace halvik::profi::testing {

// One sandbox for the whole test binary.
halvik::testing::MarketplaceSandbox& sandbox();

// The Chromium the tests drive (HALVIK_TEST_BROWSER, else the usual places). Throws with a
// clear message when none is installed: these tests fail, they never skip.
std::filesystem::path browser_program();

// Headless settings for the sandbox's board (or another address).
config::LiveSettings sandbox_settings(std::optional<std::string> orders_url = std::nullopt);

// Width and height from a PNG's header; nothing when the bytes are not a PNG.
std::optional<std::pair<int, int>> png_size(std::string_view bytes);
std::optional<std::pair<int, int>> png_file_size(const std::filesystem::path& path);

// A temporary folder with a data protection key of its own.
struct DataFolder {
  halvik::testing::TempDir dir;
  platform::KeyFileDataProtection protection{dir / "keys" / "user.key"};
  std::filesystem::path session() const { return dir / "profi_storage_state.json"; }
  std::filesystem::path screenshots() const { return dir / "screenshots"; }
  // Writes a plain (unprotected) session file holding a live sandbox session.
  std::filesystem::path write_plain_session(std::string_view name) const;
};

// A clock stopped at 09:03:07 (+03:00) on 4 May 2031, so a reading's time is known exactly.
struct FixedClock : ports::Clock {
  static constexpr std::string_view TIME = "2031-05-04T09:03:07+03:00";
  time::DateTime now() const override { return *time::parse_iso(TIME); }
};

// A display for a browser with a window (tests/testing).
using WindowDisplay = halvik::testing::TestDisplay;

}  // namespace halvik::profi::testing
