// One reading of an orders page with 30 fresh cards in headless Chromium, against the local
// marketplace sandbox: the reading after the fixed settling pause (page script, 30 card
// pictures, session save), the page script alone, and one card picture. At the end the peak
// resident memory of this program and of the browser's processes (Linux) is reported.
//
// The reading's work is its time less the thirty fixed 0.2 s pauses; it is shown beside the
// time spent waiting on DevTools calls and, when HALVIK_PLAYWRIGHT_CORE names an installed
// playwright-core (bench/profi/reading.sh installs one), beside the same reading driven by
// Playwright on the same page and browser program.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// Sets the count asked of the sandbox in the orders URL and is also the number the benchmarks
// check for, so the two cannot drift apart.
constexpr int CARDS = 30;
// 30 cards at 200 ms make 6000 ms, which is subtracted from a reading to get its work.
constexpr double PAUSES_MS = CARDS * 200.0;

// Figures gathered for the summary printed after the benchmarks.
struct Summary {
  // The figures stay zero when their benchmark did not run, for example because of a filter;
  // print_summary relies on that.
  double reading_ms = 0;
  double calls_per_reading = 0;
  double calls_ms = 0;
  double peer_reading_ms = 0;
  double peer_pauses_ms = 0;
  // Per method: calls and milliseconds of one reading.
  std::map<std::string, std::pair<double, double>> methods;
} summary;

// Owns the sandbox, the scratch folder and the browser source that the benchmarks share. The order
// of the members matters: protection is built from dir, and the sandbox is declared before the
// source that talks to it.
struct Bench {
  halvik::testing::MarketplaceSandbox sandbox;
  fs::path dir = fs::temp_directory_path() / ("halvik-bench-" + halvik::crypto::random_hex(6));
  halvik::platform::KeyFileDataProtection protection{dir / "user.key"};
  std::unique_ptr<ProfiBrowserSource> source;
  fs::path browser_program;
  std::string orders_url;

  Bench() {
    fs::create_directories(dir);
    const std::string token = sandbox.issue_session();
    const fs::path session = dir / "import.json";
    // The temporary stream is closed at the end of this statement, so the session file is complete
    // before the source gets its path. The Playwright reading uses the same file.
    std::ofstream(session) << sandbox.storage_state(token).dump();

    halvik::config::LiveSettings settings;
    settings.orders_url = sandbox.url("/orders?count=" + std::to_string(CARDS));
    std::optional<fs::path> configured;
    // An empty variable counts as unset, so the search gets no configured path.
    if (const char* env = std::getenv("HALVIK_TEST_BROWSER"); env && *env) configured = env;
    settings.browser_executable_path = halvik::cdp::find_browser_executable(configured);
    // The Playwright reading needs a program to name even when the search found none; it then gets
    // plain chromium.
    browser_program = settings.browser_executable_path.value_or(fs::path("chromium"));
    orders_url = settings.orders_url;
    settings.headless = true;
    source = std::make_unique<ProfiBrowserSource>(settings, dir / "profi_storage_state.json",
                                                  session, false, dir / "screenshots", protection);
    source->start();
  }
  ~Bench() {
    // The source goes first, so that it no longer uses the folder when its files are removed. A
    // failed removal is ignored, since a destructor must not throw.
    source.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// Built on first use and kept until the program exits, so all benchmarks work with one browser,
// and a run that needs none does not start it.
Bench& bench() {
  static Bench instance;
  return instance;
}

// Peak resident set (VmHWM) of a process in kB, or 0.
long peak_kb(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Cuts off the six characters of the key; stol then skips the blanks and stops at the unit, so
    // "VmHWM:   2048 kB" gives 2048.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Proportional set size now (shared pages split among their users) in kB, or 0.
long pss_kb(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the match, which keeps out longer keys such as Pss_Anon.
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// The process and all its descendants (Linux /proc).
std::vector<long long> process_tree(long long root) {
  // First collects the children of each parent from one pass over /proc, then walks down from the
  // root.
  std::map<long long, std::vector<long long>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The program name stands in parentheses and may itself hold blanks or brackets, so the fields
    // are counted from the last one. In "42 (a b) c) S 7" the rest is "S 7", which gives state S
    // and parent 7. A process that ended since the listing gives an empty line and is skipped.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long long parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoll(name));
  }
  std::vector<long long> tree{root};
  // Goes by index because the loop appends to the vector it walks, which would invalidate
  // iterators. Each child added is visited later, so grandchildren are found too.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (long long child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

void report_memory(benchmark::State& state) {
  state.counters["program_peak_MiB"] = peak_kb(::getpid()) / 1024.0;
  long peak = 0;
  long pss = 0;
  // Without a running browser both browser figures are reported as 0.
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

double ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_ReadOrdersPageAfterSettling(benchmark::State& state) {
  auto& source = *bench().source;
  std::size_t cards = 0;
  std::chrono::nanoseconds total{0};
  std::map<std::string, halvik::cdp::Connection::CallTally> methods;
  for (auto _ : state) {
    // Opening the page, with its settling pause, is kept out of the timing. The tally is taken
    // after it, so the calls made for opening do not count as part of the reading.
    state.PauseTiming();
    source.open_orders_page();
    const auto before_methods = source.browser()->call_tally_by_method();
    const auto started = std::chrono::steady_clock::now();
    state.ResumeTiming();
    cards = source.read_orders_page().size();
    state.PauseTiming();
    // Keeps its own wall-clock sum, because the summary needs the mean reading time after the
    // benchmark has ended. It is taken before the tallies are compared, so that work is left out.
    total += std::chrono::steady_clock::now() - started;
    for (const auto& [method, now] : source.browser()->call_tally_by_method()) {
      auto& sum = methods[method];
      // The connection's tallies only run upwards, so a reading's share is the later figure less
      // the earlier one: 12 calls before and 42 after add 30. A method first seen during the
      // reading has no earlier figure and counts in full.
      sum.calls += now.calls;
      sum.waited += now.waited;
      if (auto was = before_methods.find(method); was != before_methods.end()) {
        sum.calls -= was->second.calls;
        sum.waited -= was->second.waited;
      }
    }
    state.ResumeTiming();
  }
  if (cards != CARDS) state.SkipWithError("the board did not give 30 cards");
  const auto n = static_cast<double>(state.iterations());
  summary.reading_ms = ms(total) / n;
  for (const auto& [method, sum] : methods) {
    // A method used only while opening the page appears in the tally with a difference of zero and
    // is left out of the summary.
    if (sum.calls == 0) continue;
    summary.methods[method] = {static_cast<double>(sum.calls) / n, ms(sum.waited) / n};
    summary.calls_per_reading += static_cast<double>(sum.calls) / n;
    summary.calls_ms += ms(sum.waited) / n;
  }
  state.counters["cards"] = static_cast<double>(cards);
  state.counters["calls"] = summary.calls_per_reading;
  state.counters["calls_ms"] = summary.calls_ms;
  state.counters["work_ms"] = summary.reading_ms - PAUSES_MS;
  report_memory(state);
}
// Every reading contains 6 s of pauses, so five already take over 30 s; a fixed count spares the
// extra runs the library would make to choose one.
BENCHMARK(BM_ReadOrdersPageAfterSettling)->Iterations(5)->Unit(benchmark::kMillisecond);

// Opens the page once and runs the script on it again and again, so neither navigation nor
// pictures enter the figure.
void BM_PageScript(benchmark::State& state) {
  auto& source = *bench().source;
  source.open_orders_page();
  std::size_t cards = 0;
  for (auto _ : state) {
    cards = source.page().evaluate(halvik::profi::scripts::READ_CARDS).size();
  }
  if (cards != CARDS) state.SkipWithError("the page script did not find 30 cards");
}
BENCHMARK(BM_PageScript)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_OneCardPicture(benchmark::State& state) {
  auto& source = *bench().source;
  source.open_orders_page();
  const auto found = source.page().evaluate(halvik::profi::scripts::READ_CARDS);
  const auto now = halvik::time::now_local();
  // A card in the middle of the board, below the first screen.
  const auto raw = halvik::profi::RawCard::from_json(found.at(CARDS / 2));
  // Prepared once outside the loop, so the timing covers the picture alone. Index 15 is the
  // sixteenth card, and at() throws if the board gave fewer.
  const auto candidate = halvik::profi::build_candidate(raw, now);
  if (!candidate) {
    state.SkipWithError("no candidate");
    return;
  }
  const auto before = source.browser()->call_tally();
  for (auto _ : state) {
    if (!source.take_card_picture(raw, *candidate, now)) state.SkipWithError("no picture");
  }
  const auto after = source.browser()->call_tally();
  const auto n = static_cast<double>(state.iterations());
  // The tally covers the whole loop, so the difference is divided by the iterations to give the
  // calls for one picture.
  state.counters["calls"] = static_cast<double>(after.calls - before.calls) / n;
  state.counters["calls_ms"] = ms(after.waited - before.waited) / n;
  report_memory(state);
}
BENCHMARK(BM_OneCardPicture)->Iterations(20)->Unit(benchmark::kMillisecond);

// The same reading driven by Playwright, in a child process, five rounds; the mean counts.
void BM_PlaywrightPeerReading(benchmark::State& state) {
  // Without the variable this benchmark is skipped with a message and the peer figures stay zero,
  // which leaves its line out of the summary.
  const char* core = std::getenv("HALVIK_PLAYWRIGHT_CORE");
  if (core == nullptr || *core == '\0') {
    state.SkipWithError("HALVIK_PLAYWRIGHT_CORE is not set (bench/profi/reading.sh sets it)");
    return;
  }
  Bench& b = bench();
  const fs::path script = HALVIK_PEER_SCRIPT;
  const fs::path read_script = b.dir / "read_cards.js";
  std::ofstream(read_script) << halvik::profi::scripts::READ_CARDS;
  const fs::path out = b.dir / "peer";
  fs::create_directories(out);
  // The single quotes keep the shell from splitting paths at blanks and from reading the question
  // mark in the orders URL as a file pattern.
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  const std::string command = "node " + quoted(script.string()) + " " + quoted(core) + " " +
                              quoted(b.browser_program.string()) + " " + quoted(b.orders_url) +
                              " " + quoted((b.dir / "import.json").string()) + " " +
                              quoted(read_script.string()) + " " + quoted(out.string()) + " 5";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start node");
      return;
    }
    char line[512];
    int rounds = 0;
    double reading = 0, pauses = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      // Called with exceptions off, the parser returns a discarded value for text that is not
      // JSON. It is not an object, so other output of the child is passed over. A round's line has
      // to fit into 511 characters to be read in one piece.
      const auto round = nlohmann::json::parse(line, nullptr, false);
      if (!round.is_object()) continue;
      reading += round.value("reading_ms", 0.0);
      pauses += round.value("pauses_ms", 0.0);
      ++rounds;
    }
    // pclose comes first so that the child is always waited for, even when no round was read.
    // popen succeeds once the shell runs, so a missing node shows up here as a failed status.
    if (::pclose(pipe) != 0 || rounds == 0) {
      state.SkipWithError("the Playwright reading failed");
      return;
    }
    summary.peer_reading_ms = reading / rounds;
    summary.peer_pauses_ms = pauses / rounds;
  }
  state.counters["peer_reading_ms"] = summary.peer_reading_ms;
  // Subtracts the pauses the peer reported itself, not PAUSES_MS, so each side's work is freed of
  // its own waiting.
  state.counters["peer_work_ms"] = summary.peer_reading_ms - summary.peer_pauses_ms;
}
BENCHMARK(BM_PlaywrightPeerReading)->Iterations(1)->Unit(benchmark::kSecond);

void print_summary() {
  // Every ratio below rests on the page reading, so nothing is printed when it did not run.
  if (summary.reading_ms <= 0) return;
  // A reading of 6330 ms leaves 330 ms of work; with 300 ms spent in DevTools calls, the ratio
  // printed below is 1.10x.
  const double work = summary.reading_ms - PAUSES_MS;
  std::printf("\nreading after the fixed pause: %.0f ms, work beside the %d pauses: %.0f ms\n",
              summary.reading_ms, CARDS, work);
  std::printf(
      "DevTools calls: %.0f taking %.0f ms; work / calls' time: %.2fx (goal at most 1.1x)\n",
      summary.calls_per_reading, summary.calls_ms, work / summary.calls_ms);
  std::printf("per card, by method:\n");
  for (const auto& [method, figures] : summary.methods) {
    // The stored figures are for one whole reading, so 60 calls of a method show as 2.00 per card.
    std::printf("  %-32s %5.2f calls %7.2f ms\n", method.c_str(), figures.first / CARDS,
                figures.second / CARDS);
  }
  if (summary.peer_reading_ms > 0) {
    const double peer_work = summary.peer_reading_ms - summary.peer_pauses_ms;
    std::printf(
        "Playwright peer: %.0f ms, work %.0f ms; ours / peer's work: %.2fx (goal at most 0.25x)\n",
        summary.peer_reading_ms, peer_work, work / peer_work);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A mistyped option ends the program here, before any benchmark has started the browser.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed after the library's own table. The shared browser is still up at this point and is
  // closed when the program exits.
  print_summary();
  return 0;
}
