// One reading of an orders page with 30 fresh cards in headless Chromium, against the local
// marketplace sandbox: the reading after the fixed settling pause (page script, 30 card
// pictures, session save), the page script alone, and one card picture. At the end the peak
// resident memory of this program and of the browser's processes (Linux) is reported.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/finder.h"
#include "halvik/adapters/profi/page_scripts.h"
#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/support/crypto.h"
#include "sandbox/marketplace/marketplace_sandbox.h"

namespace {

namespace fs = std::filesystem;
using halvik::profi::ProfiBrowserSource;

constexpr int kCards = 30;

struct Bench {
  halvik::testing::MarketplaceSandbox sandbox;
  fs::path dir = fs::temp_directory_path() / ("halvik-bench-" + halvik::crypto::random_hex(6));
  halvik::platform::KeyFileDataProtection protection{dir / "user.key"};
  std::unique_ptr<ProfiBrowserSource> source;

  Bench() {
    fs::create_directories(dir);
    const std::string token = sandbox.issue_session();
    const fs::path session = dir / "import.json";
    std::ofstream(session) << sandbox.storage_state(token).dump();

    halvik::config::LiveSettings settings;
    settings.orders_url = sandbox.url("/orders?count=" + std::to_string(kCards));
    std::optional<fs::path> configured;
    if (const char* env = std::getenv("HALVIK_TEST_BROWSER"); env && *env) configured = env;
    settings.browser_executable_path = halvik::cdp::find_browser_executable(configured);
    settings.headless = true;
    source = std::make_unique<ProfiBrowserSource>(settings, dir / "profi_storage_state.json",
                                                  session, false, dir / "screenshots", protection);
    source->start();
  }
  ~Bench() {
    source.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// Peak resident set (VmHWM) of a process in kB, or 0.
long peak_kb(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Proportional set size now (shared pages split among their users) in kB, or 0.
long pss_kb(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// The process and all its descendants (Linux /proc).
std::vector<long long> process_tree(long long root) {
  std::map<long long, std::vector<long long>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long long parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoll(name));
  }
  std::vector<long long> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (long long child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

void report_memory(benchmark::State& state) {
  state.counters["program_peak_MiB"] = peak_kb(::getpid()) / 1024.0;
  long peak = 0;
  long pss = 0;
  if (auto* running = bench().source->browser()) {
    for (long long pid : process_tree(running->pid())) {
      peak += peak_kb(pid);
      pss += pss_kb(pid);
    }
  }
  // The sum of each browser process's own peak counts shared pages once per process: an
  // upper bound. The proportional size now counts them once.
  state.counters["browser_peak_sum_MiB"] = peak / 1024.0;
  state.counters["browser_pss_now_MiB"] = pss / 1024.0;
}

void BM_ReadOrdersPageAfterSettling(benchmark::State& state) {
  auto& source = *bench().source;
  std::size_t cards = 0;
  for (auto _ : state) {
    state.PauseTiming();
    source._open_orders_page();
    state.ResumeTiming();
    cards = source._read_orders_page().size();
  }
  if (cards != kCards) state.SkipWithError("the board did not give 30 cards");
  state.counters["cards"] = static_cast<double>(cards);
  report_memory(state);
}
BENCHMARK(BM_ReadOrdersPageAfterSettling)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PageScript(benchmark::State& state) {
  auto& source = *bench().source;
  source._open_orders_page();
  std::size_t cards = 0;
  for (auto _ : state) {
    cards = source.page().evaluate(halvik::profi::scripts::kReadCards).size();
  }
  if (cards != kCards) state.SkipWithError("the page script did not find 30 cards");
}
BENCHMARK(BM_PageScript)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_OneCardPicture(benchmark::State& state) {
  auto& source = *bench().source;
  source._open_orders_page();
  const auto found = source.page().evaluate(halvik::profi::scripts::kReadCards);
  const auto now = halvik::time::now_local();
  // A card in the middle of the board, below the first screen.
  const auto raw = halvik::profi::RawCard::from_json(found.at(kCards / 2));
  const auto candidate = halvik::profi::build_candidate(raw, now);
  if (!candidate) {
    state.SkipWithError("no candidate");
    return;
  }
  for (auto _ : state) {
    if (!source._take_card_picture(raw, *candidate, now)) state.SkipWithError("no picture");
  }
  report_memory(state);
}
BENCHMARK(BM_OneCardPicture)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
