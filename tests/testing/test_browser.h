// The Chromium that browser-driven tests use. Those tests fail, never skip, when none is
// installed. Only for test binaries that link the browser layer.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "halvik/adapters/cdp/finder.h"

namespace halvik::testing {

// HALVIK_TEST_BROWSER when set, otherwise the usual places of the platform.
inline std::filesystem::path test_browser_program() {
  std::optional<std::filesystem::path> configured;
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

}  // namespace halvik::testing
