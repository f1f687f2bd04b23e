// One real headless Chromium shared by every test of this binary (a fresh temporary
// profile, closed when the binary ends), a new page per test, local sandbox pages and a
// small loopback HTTP server for delays and cookies.
#pragma once

#include <httplib.h>

#include <QImage>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "halvik/adapters/cdp/browser.h"
#include "testing/test_display.h"

namespace halvik::cdp::testing {

// The Chromium the tests drive. Throws (failing the test) with a clear message when none
// is installed: these tests never skip.
LaunchOptions test_launch_options();

Browser& shared_browser();
// The shared browser's isolated context, for pages that need no storage of their own.
BrowserContext& shared_context();
std::unique_ptr<Page> open_page();

// file:// address of a page in tests/sandbox/pages.
std::string sandbox_page(std::string_view name);

// The temporary profile folders of our launches that exist now.
std::vector<std::filesystem::path> temporary_profiles();

struct PngImage {
  QImage image;
  int width() const { return image.width(); }
  int height() const { return image.height(); }
  std::array<int, 3> rgb(int x, int y) const;
};
// Whether the bytes begin with the PNG signature.
bool is_png(std::string_view bytes);
// Decodes a PNG the browser wrote; throws when it does not decode.
PngImage decode_png(std::string_view bytes);

// An HTTP server on 127.0.0.1 and a port of its own. Add routes through server(), then
// start(); handlers that wait use wait_or_stop so the server can always shut down.
class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer();
  httplib::Server& server() { return server_; }
  void start();
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // Sleeps up to ms, ending early when the server stops.
  void wait_or_stop(int ms) const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

// A loopback port nothing listens on.
int closed_port();

// A display for a browser with a window (tests/testing).
using halvik::testing::TestDisplay;

}  // namespace halvik::cdp::testing
