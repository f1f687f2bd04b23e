#include "browser_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "halvik/adapters/cdp/finder.h"
#include "testing/test_browser.h"
#include "testing/testing.h"

namespace halvik::cdp::testing {
namespace {

namespace fs = std::filesystem;

struct Shared {
  std::unique_ptr<Browser> browser;
  std::unique_ptr<BrowserContext> context;
  std::string failure;
};

Shared& shared() {
  static Shared s;
  return s;
}

std::mutex& shared_mutex() {
  static std::mutex m;
  return m;
}

// Closes the shared browser before the binary exits, so its profile never leaks.
class SharedBrowserEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard lock(shared_mutex());
    shared().context.reset();
    shared().browser.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new SharedBrowserEnvironment);

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

LaunchOptions test_launch_options() {
  LaunchOptions options;
  options.executable = halvik::testing::test_browser_program();
  options.headless = true;
  return options;
}

Browser& shared_browser() {
  std::lock_guard lock(shared_mutex());
  auto& s = shared();
  if (!s.failure.empty()) throw std::runtime_error(s.failure);
  if (!s.browser || !s.browser->is_connected()) {
    try {
      s.context.reset();
      s.browser = Browser::launch(test_launch_options());
    } catch (const std::exception& e) {
      s.failure = e.what();
      throw;
    }
  }
  return *s.browser;
}

BrowserContext& shared_context() {
  Browser& browser = shared_browser();
  std::lock_guard lock(shared_mutex());
  auto& s = shared();
  if (!s.context || !s.context->is_open()) {
    ContextOptions options;
    options.isolated = true;
    s.context = browser.new_context(options);
  }
  return *s.context;
}

std::unique_ptr<Page> open_page() {
  return shared_context().new_page();
}

std::string sandbox_page(std::string_view name) {
  fs::path path = halvik::testing::source_dir() / "tests" / "sandbox" / "pages" / name;
  return "file://" + fs::absolute(path).generic_string();
}

namespace {

// Browser tests run in parallel processes; each gets a temporary folder of its own, so that
// counting the profiles a test left behind never sees another process's browser.
struct PrivateTempDir {
  PrivateTempDir() {
#ifndef _WIN32
    std::string templ = (fs::temp_directory_path() / "halvik-cdp-tests-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) {
      path = templ;
      ::setenv("TMPDIR", templ.c_str(), 1);
    }
#endif
  }
  ~PrivateTempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};
const PrivateTempDir private_temp_dir;

}  // namespace

std::vector<fs::path> temporary_profiles() {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(fs::temp_directory_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("halvik-browser-", 0) == 0) out.push_back(it->path());
  }
  return out;
}

std::array<int, 3> PngImage::rgb(int x, int y) const {
  std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) *
                   static_cast<std::size_t>(channels);
  return {static_cast<unsigned char>(pixels[at]), static_cast<unsigned char>(pixels[at + 1]),
          static_cast<unsigned char>(pixels[at + 2])};
}

bool is_png(std::string_view bytes) {
  return bytes.size() > 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

PngImage decode_png(std::string_view bytes) {
  if (!is_png(bytes)) throw std::runtime_error("not a PNG");
  PngImage image;
  std::string compressed;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    std::uint32_t length = big_endian(bytes, at);
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view data = bytes.substr(at + 8, length);
    if (type == "IHDR") {
      image.width = static_cast<int>(big_endian(data, 0));
      image.height = static_cast<int>(big_endian(data, 4));
      if (data[8] != 8) throw std::runtime_error("only 8-bit PNGs are decoded here");
      image.channels = data[9] == 6 ? 4 : data[9] == 2 ? 3 : 0;
      if (!image.channels) throw std::runtime_error("only RGB and RGBA PNGs are decoded here");
    } else if (type == "IDAT") {
      compressed.append(data);
    }
    at += 12 + length;
  }
  std::size_t stride =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
  std::string raw((stride + 1) * static_cast<std::size_t>(image.height), '\0');
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK)
    throw std::runtime_error("PNG data does not inflate");
  image.pixels.assign(stride * static_cast<std::size_t>(image.height), '\0');
  auto px = [&](std::size_t row, std::size_t i) -> int {
    return static_cast<unsigned char>(image.pixels[row * stride + i]);
  };
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    int filter = static_cast<unsigned char>(raw[row * (stride + 1)]);
    const char* line = raw.data() + row * (stride + 1) + 1;
    for (std::size_t i = 0; i < stride; ++i) {
      std::size_t c = static_cast<std::size_t>(image.channels);
      int a = i >= c ? px(row, i - c) : 0;
      int b = row > 0 ? px(row - 1, i) : 0;
      int d = (i >= c && row > 0) ? px(row - 1, i - c) : 0;
      int predictor = 0;
      switch (filter) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          int p = a + b - d, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - d);
          predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : d);
          break;
        }
        default:
          break;
      }
      image.pixels[row * stride + i] =
          static_cast<char>((static_cast<unsigned char>(line[i]) + predictor) & 0xff);
    }
  }
  return image;
}

LocalServer::~LocalServer() {
  stopping_ = true;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::start() {
  // One request per connection: a browser's idle keep-alive connection would otherwise hold
  // the shutdown for seconds.
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 200 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string LocalServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalServer::wait_or_stop(int ms) const {
  for (int waited = 0; waited < ms && !stopping_; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int closed_port() {
  LocalServer probe;
  probe.start();
  return probe.port();  // closed again when the probe goes
}

}  // namespace halvik::cdp::testing
