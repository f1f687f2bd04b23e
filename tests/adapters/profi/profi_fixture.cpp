/*
 * Supplies the marketplace tests with a shared sandbox, browser settings, picture sizes and
 * session files. The first call that needs the sandbox creates it, and later calls get the same
 * instance, so its sessions and records carry over from test to test. Default settings and plain
 * session files both go through it, so asking for either starts it.
 */
#include "profi_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/finder.h"
#include "halvik/support/files.h"
#include "testing/test_browser.h"

namespace halvik::profi::testing {

namespace fs = std::filesystem;

namespace {

// The sandbox stops when the tests end, before the process's static objects go: a server
// still running at exit would share the HTTP library's own statics with their destruction.
class SandboxEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { instance.reset(); }
  static inline std::unique_ptr<halvik::testing::MarketplaceSandbox> instance;
};
// The initialiser registers the environment before main runs. gtest takes ownership and deletes
// the object, so it must come from new and never be freed here.
[[maybe_unused]] const ::testing::Environment* const SANDBOX_ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

}  // namespace

halvik::testing::MarketplaceSandbox& sandbox() {
  if (!SandboxEnvironment::instance)
    SandboxEnvironment::instance = std::make_unique<halvik::testing::MarketplaceSandbox>();
  return *SandboxEnvironment::instance;
}

config::LiveSettings sandbox_settings(std::optional<std::string> orders_url) {
  config::LiveSettings settings;
  settings.orders_url = orders_url ? *orders_url : sandbox().orders_url();
  settings.browser_executable_path = halvik::testing::test_browser_program();
  settings.headless = true;
  return settings;
}

std::optional<std::pair<int, int>> png_size(std::string_view bytes) {
  static constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
  // The length check comes first: word(20) reads up to byte 23, and substr throws when it starts
  // past the end.
  if (bytes.size() < 24 || bytes.substr(0, 8) != SIGNATURE || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto word = [&](std::size_t at) {
    int value = 0;
    // Big-endian: bytes 00 00 05 A0 give 5 * 256 + 160 = 1440. Without the cast, bytes above 127
    // could count as negative.
    for (std::size_t i = 0; i < 4; ++i)
      value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return std::pair{word(16), word(20)};
}

std::optional<std::pair<int, int>> png_file_size(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  return png_size(files::read_file(path));
}

fs::path DataFolder::write_plain_session(std::string_view name) const {
  const std::string token = sandbox().issue_session();
  return dir.write(name, json::dump_indented(sandbox().storage_state(token)));
}

}  // namespace halvik::profi::testing
