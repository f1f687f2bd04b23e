// One engine cycle over 50 fresh cards in auto mode with the dry-run gateway, against a
// state file whose three lists hold 5000 identifiers each and an outbox of 5000 lines; and
// one publish into a 5000-line outbox. Counts state-file reads and writes per card.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/replay.h"
#include "halvik/adapters/state_store.h"
#include "halvik/application/engine.h"
#include "halvik/support/crypto.h"
#include "halvik/support/files.h"

namespace {

using namespace halvik;
namespace fs = std::filesystem;

// Passes each call to the real file store and counts it on the way, so the benchmark can divide
// reads and writes by the number of cards handled.
struct CountingStore : ports::StateStore {
  explicit CountingStore(fs::path path) : inner(std::move(path)) {}
  json::Json load() override {
    ++loads;
    return inner.load();
  }
  void save(json::Json state) override {
    ++saves;
    inner.save(std::move(state));
  }
  adapters::JsonFileStateStore inner;
  long loads = 0;
  long saves = 0;
};

// Fifty new orders on every call.
struct FreshSource : ports::CandidateSource {
  std::vector<domain::Candidate> fetch_candidates() override {
    std::vector<domain::Candidate> cards;
    // serial lives on between calls, so one source does not repeat an id: the first call gives
    // fresh-0 to fresh-49, the second fresh-50 to fresh-99, and none of them is among the old-
    // identifiers of the filled state. The initialisers run in order, so url sees serial already
    // raised: fresh-0 gets /o/1. Prices climb from 1000 at i = 0 to 4900 at i = 39 and start again
    // at 1000 for i = 40.
    for (int i = 0; i < 50; ++i) {
      cards.emplace_back(domain::CandidateFields{
          .candidate_id = "fresh-" + std::to_string(serial++),
          .title = "Математика",
          .description = "Подготовка к ЕГЭ, 11 класс, дистанционно",
          .url = "https://profi.ru/o/" + std::to_string(serial),
          .price = domain::PriceRange(1000 + 100 * (i % 40), 1000 + 100 * (i % 40)),
          .person_name = "Анна"});
    }
    return cards;
  }
  long serial = 0;
};

domain::Notification sample_notification(const std::string& id) {
  domain::Candidate card({.candidate_id = id,
                          .title = "Математика",
                          .url = "https://profi.ru/o/1",
                          .price = domain::PriceRange(2000, 2000)});
  return domain::Notification("qualified", card, domain::Evaluation(true, 80.0),
                              "Цена: 2000 ₽\nПредмет: Математика");
}

// The random suffix gives each benchmark its own empty folder; the caller removes it when done.
fs::path fresh_dir() {
  fs::path dir = fs::temp_directory_path() / ("halvik-bench-" + crypto::random_hex(6));
  fs::create_directories(dir);
  return dir;
}

void fill_outbox(const fs::path& path, int lines) {
  adapters::JsonlOutboxNotifier outbox(path);
  for (int i = 0; i < lines; ++i) outbox.publish(sample_notification("old-" + std::to_string(i)));
}

void fill_state(CountingStore& store) {
  json::Json ids = json::Json::array();
  for (int i = 0; i < 5000; ++i) ids.push_back("old-" + std::to_string(i));
  json::Json state = json::Json::object();
  state["seen_candidate_ids"] = ids;
  state["reported_candidate_ids"] = ids;
  state["held_candidate_ids"] = ids;
  // Goes to inner directly, so preparing the state does not raise the counters.
  store.inner.save(state);
}

void BM_RunOnceFiftyFreshCards(benchmark::State& state) {
  const fs::path dir = fresh_dir();
  // The benchmark keeps its own share of the store next to the engine's, because the counters are
  // read after the loop.
  auto store = std::make_shared<CountingStore>(dir / "live_state.json");
  fill_state(*store);
  fill_outbox(dir / "live_outbox.jsonl", 5000);
  application::Halvik engine(application::HalvikArgs{
      .profile = domain::TutorProfile({.profile_id = "bench", .subjects = {"математика"}}),
      .mode = domain::RunMode::AUTO,
      .source = std::make_shared<FreshSource>(),
      .notifier = std::make_shared<adapters::JsonlOutboxNotifier>(dir / "live_outbox.jsonl"),
      .action_gateway = std::make_shared<adapters::DryRunActionGateway>(),
      .state_store = store});
  const auto noon = *time::parse_iso("2026-03-02T12:30:00");
  // Only the store calls made by the timed cycles count, not those made while the engine was being
  // built.
  store->loads = store->saves = 0;
  long cards = 0;
  for (auto _ : state) {
    domain::CycleReport report = engine.run_once(noon);
    cards += report.fetched;
  }
  // The rate alone would be cards per second; inverting it gives seconds per card. Five iterations
  // of 50 cards divide by 250.
  state.counters["per_card"] = benchmark::Counter(
      static_cast<double>(cards), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["state_reads_per_card"] =
      static_cast<double>(store->loads) / static_cast<double>(cards);
  state.counters["state_writes_per_card"] =
      static_cast<double>(store->saves) / static_cast<double>(cards);
  fs::remove_all(dir);
}
BENCHMARK(BM_RunOnceFiftyFreshCards)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PublishInto5000LineOutbox(benchmark::State& state) {
  const fs::path dir = fresh_dir();
  const fs::path path = dir / "live_outbox.jsonl";
  fill_outbox(path, 5000);
  adapters::JsonlOutboxNotifier outbox(path);
  long n = 0;
  // The filling above is outside the timed loop. Each round publishes under a new id into the same
  // file, so the outbox grows a little beyond its 5000 lines during the 50 iterations.
  for (auto _ : state) outbox.publish(sample_notification("new-" + std::to_string(n++)));
  fs::remove_all(dir);
}
BENCHMARK(BM_PublishInto5000LineOutbox)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
