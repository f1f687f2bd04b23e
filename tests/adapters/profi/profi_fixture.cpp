#include "profi_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "halvik/adapters/cdp/finder.h"
#include "halvik/support/files.h"

namespace halvik::profi::testing {

namespace fs = std::filesystem;

halvik::testing::MarketplaceSandbox& sandbox() {
  static halvik::testing::MarketplaceSandbox instance;
  return instance;
}

fs::path browser_program() {
  std::optional<fs::path> configured;
  if (const char* env = std::getenv("HALVIK_TEST_BROWSER"); env && *env) configured = env;
  try {
    return cdp::find_browser_executable(configured);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        std::string("These tests drive a real Chromium and none was found (install the "
                    "'chromium' package or set HALVIK_TEST_BROWSER): ") +
        e.what());
  }
}

config::LiveSettings sandbox_settings(std::optional<std::string> orders_url) {
  config::LiveSettings settings;
  settings.orders_url = orders_url ? *orders_url : sandbox().orders_url();
  settings.browser_executable_path = browser_program();
  settings.headless = true;
  return settings;
}

std::optional<std::pair<int, int>> png_size(std::string_view bytes) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto word = [&](std::size_t at) {
    int value = 0;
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
