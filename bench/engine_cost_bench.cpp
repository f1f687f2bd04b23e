// The engine's cost against the disk's: one cycle over 1000 recorded orders with the file
// state store, the outbox and the dry-run gateway, beside the durable writes that cycle must
// make done alone (the same write-sync-rename-sync replacements of the state file and its
// backup, the same synced appends to the outbox, byte for byte the same sizes), in the same
// run on the same disk. Prints both times and their ratio.
//
//   engine_cost_bench [ORDERS] [MODE] [ROUNDS]    (1000, auto, 2; the best round counts)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/replay.h"
#include "halvik/adapters/state_store.h"
#include "halvik/application/engine.h"
#include "halvik/support/crypto.h"
#include "halvik/support/files.h"

namespace {

using namespace halvik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// bench_profile names the first three in lower case and leaves out the last, so every fourth order
// (i = 3, 7, 11 and so on) lies outside the tutor's subjects.
const char* const SUBJECTS[] = {"Математика", "Физика", "Английский язык", "Химия"};

// Deletes what an earlier round left under the same name, so each round starts without a state
// file or an outbox.
fs::path fresh_dir(const fs::path& root, const std::string& name) {
  fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// One new order per line, a minute apart, most of them in the tutor's subjects and prices.
void write_history(const fs::path& path, int orders) {
  std::string text;
  for (int i = 0; i < orders; ++i) {
    json::Json line = json::Json::object();
    line["order_id"] = "order-" + std::to_string(i);
    line["event_type"] = "new_order_detected";
    char stamp[32];
    // i / 60 is taken first, then % 12, so the hours stay between 08 and 19: order 61 is stamped
    // 09:01, order 719 is stamped 19:59 and order 720 is back at 08:00.
    std::snprintf(stamp, sizeof stamp, "2026-03-02T%02d:%02d:00+03:00", 8 + i / 60 % 12, i % 60);
    line["timestamp"] = stamp;
    // Prices go from 1000 to 3900 in steps of 100. With the profile's minimum of 1200, two orders
    // in every thirty (1000 and 1100) fall below it.
    line["price_text"] = std::to_string(1000 + 100 * (i % 30)) + " ₽ за 60 минут";
    line["title"] = SUBJECTS[i % 4];
    line["text"] = "Подготовка к ЕГЭ, 11 класс, дистанционно. Заявка " + std::to_string(i);
    line["url"] = "https://profi.ru/o/" + std::to_string(100000 + i);
    line["subject"] = SUBJECTS[i % 4];
    line["person_name"] = "Анна";
    text += json::dump_line(line) + "\n";
  }
  files::write_file_atomic(path, text);
}

// A durable write the engine made: a replacement of `target` or an append to it.
struct Write {
  // Only the file name is kept, so run_bare can repeat the write in a folder of its own.
  fs::path target;
  bool append = false;
  std::size_t bytes = 0;
};

// Passes every call on and notes the durable writes it caused.
struct RecordingStore : ports::StateStore {
  // The log is held by reference and must outlive the store. RecordingOutbox shares the same log,
  // which keeps the replacements and appends in the order they happened.
  RecordingStore(fs::path path, std::vector<Write>& log) : inner(std::move(path)), writes(log) {}
  json::Json load() override { return inner.load(); }
  void save(json::Json state) override {
    std::error_code ec;
    // The old size has to be read before saving, since the backup is logged as a copy of the file
    // being replaced. If the state file goes from 300 to 340 bytes, the log gets a backup of 300
    // and then a state file of 340. On the first save there is no file, ec is set and no backup is
    // logged.
    const auto before = fs::file_size(inner.path(), ec);
    if (!ec) writes.push_back({inner.backup_path().filename(), false, before});
    inner.save(std::move(state));
    writes.push_back({inner.path().filename(), false, fs::file_size(inner.path())});
  }
  void read(const std::function<void(const json::Json&)>& reader) override { inner.read(reader); }
  void update(const std::function<bool(json::Json&)>& change) override {
    std::error_code ec;
    const auto before = fs::file_size(inner.path(), ec);
    bool changed = false;
    // Keeps the answer of the change itself, because an update that reports no change is logged as
    // no write at all.
    inner.update([&](json::Json& state) { return changed = change(state); });
    if (!changed) return;
    if (!ec) writes.push_back({inner.backup_path().filename(), false, before});
    writes.push_back({inner.path().filename(), false, fs::file_size(inner.path())});
  }
  adapters::JsonFileStateStore inner;
  std::vector<Write>& writes;
};

struct RecordingOutbox : ports::Notifier {
  RecordingOutbox(fs::path path, std::vector<Write>& log) : inner(std::move(path)), writes(log) {}
  void publish(const domain::Notification& notification) override {
    std::error_code ec;
    // A missing outbox counts as empty, so the first line is logged with its full length. The size
    // of an append is the growth of the file, and a publish that adds nothing leaves no entry.
    auto before = fs::file_size(inner.path(), ec);
    if (ec) before = 0;
    inner.publish(notification);
    const auto after = fs::file_size(inner.path(), ec);
    if (!ec && after > before) writes.push_back({inner.path().filename(), true, after - before});
  }
  adapters::JsonlOutboxNotifier inner;
  std::vector<Write>& writes;
};

domain::TutorProfile bench_profile() {
  return domain::TutorProfile({.profile_id = "bench",
                               .subjects = {"математика", "физика", "английский язык"},
                               .minimum_average_price = 1200});
}

// The history is looked up one level above dir, where the recorded run and all timed rounds share
// it. So dir must be an existing folder directly under the root.
application::HalvikArgs engine_args(const fs::path& dir, domain::RunMode mode,
                                    std::shared_ptr<ports::Notifier> notifier,
                                    std::shared_ptr<ports::StateStore> store) {
  return {.profile = bench_profile(),
          .mode = mode,
          .source = std::make_shared<adapters::JsonlReplaySource>(dir / ".." / "history.jsonl"),
          .notifier = std::move(notifier),
          .action_gateway = std::make_shared<adapters::DryRunActionGateway>(),
          .state_store = std::move(store)};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Later than the latest stamp write_history can produce, 19:59, and fixed, so the result does not
// depend on the clock of the machine.
const auto CYCLE_TIME = *time::parse_iso("2026-03-02T21:00:00");

// Builds the engine with the plain store and outbox before the clock starts, so only run_once is
// timed. The caller gets the counts through report.
double run_engine(const fs::path& dir, domain::RunMode mode, domain::CycleReport& report) {
  application::Halvik engine(engine_args(
      dir, mode, std::make_shared<adapters::JsonlOutboxNotifier>(dir / "live_outbox.jsonl"),
      std::make_shared<adapters::JsonFileStateStore>(dir / "live_state.json")));
  const auto start = Clock::now();
  report = engine.run_once(CYCLE_TIME);
  return seconds_since(start);
}

// Repeats the logged writes in their order with filler of the same lengths. One buffer as long as
// the largest write is made before the clock starts, and each write takes a prefix of it, so no
// time goes into building contents.
double run_bare(const fs::path& dir, const std::vector<Write>& writes) {
  std::size_t largest = 0;
  for (const Write& w : writes) largest = std::max(largest, w.bytes);
  const std::string filler(largest, 'x');
  const auto start = Clock::now();
  for (const Write& w : writes) {
    const std::string_view bytes(filler.data(), w.bytes);
    if (w.append)
      files::append_file_synced(dir / w.target, bytes);
    else
      files::write_file_atomic(dir / w.target, bytes);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::stoi(argv[1]) : 1000;
  const auto mode = domain::parse_run_mode(argc > 2 ? argv[2] : "auto");
  const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 2;
  // parse_run_mode gives no value for a word it does not know. At least one order is needed
  // because the time per card divides by orders.
  if (!mode || orders < 1) {
    std::cerr << "usage: engine_cost_bench [ORDERS] [notify|manual|approval|auto] [ROUNDS]\n";
    return 2;
  }
  // Beside the build, on the disk the program's data would be on, not in a memory-backed /tmp.
  const fs::path root = fs::current_path() / ("engine-cost-" + crypto::random_hex(4));
  fs::create_directories(root);
  write_history(root / "history.jsonl", orders);

  std::vector<Write> writes;
  {
    // An untimed run that only fills the log, as the recording wrappers add file size queries of
    // their own. The scope ends the engine before the log is used.
    const fs::path dir = fresh_dir(root, "recorded");
    application::Halvik engine(engine_args(
        dir, *mode, std::make_shared<RecordingOutbox>(dir / "live_outbox.jsonl", writes),
        std::make_shared<RecordingStore>(dir / "live_state.json", writes)));
    engine.run_once(CYCLE_TIME);
  }
  std::size_t appends = 0;
  for (const Write& w : writes) appends += w.append ? 1 : 0;

  // Larger than any time that can be measured, so the first round always replaces it.
  double engine_best = 1e300;
  double bare_best = 1e300;
  domain::CycleReport report;
  for (int round = 0; round < rounds; ++round) {
    // Engine and bare writes take turns within a round, so a slow spell of the disk is likely to
    // touch both. Emptying the folder happens before the clock starts. report is overwritten each
    // round, and the last one is printed.
    engine_best = std::min(engine_best, run_engine(fresh_dir(root, "engine"), *mode, report));
    bare_best = std::min(bare_best, run_bare(fresh_dir(root, "bare"), writes));
  }
  fs::remove_all(root);

  std::printf("orders:             %d (%d fetched, %d qualified, %d answered)\n", orders,
              report.fetched, report.qualified, report.auto_responded);
  std::printf("durable writes:     %zu replacements, %zu synced appends\n", writes.size() - appends,
              appends);
  std::printf("engine:             %.2f s (%.2f ms per card)\n", engine_best,
              1000.0 * engine_best / orders);
  std::printf("bare durable writes: %.2f s\n", bare_best);
  std::printf("ratio:              %.2fx (goal at most 1.25x)\n", engine_best / bare_best);
  return 0;
}
