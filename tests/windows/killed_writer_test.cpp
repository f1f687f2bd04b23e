// A process that saves state and publishes notifications is ended by TerminateProcess at
// varying moments: the state file and its backup still load, and nothing it acknowledged is
// lost. The writer is the crash test's child program.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "child_process.h"
#include "halvik/adapters/outbox.h"
#include "halvik/adapters/state_store.h"
#include "halvik/support/files.h"
#include "testing/testing.h"

namespace halvik::adapters {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST(WindowsKilledWriter, LeavesReadableFilesAndEveryAcknowledgedWrite) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  testing::TempDir dir;
  const fs::path writer = testing::beside_this_program("halvik_store_crash_child");
  long acknowledged = 0;
  std::set<std::string> published;
  for (int run = 0; run < 24 && !::testing::Test::HasFailure(); ++run) {
    testing::ChildProcess child(writer, {files::path_to_utf8(dir.path()), std::to_string(run)});
    // Let it get through a varying number of writes, then end it in the middle of the next.
    const int saves_before_kill = static_cast<int>(random() % 12);
    int saves = 0;
    bool ended_early = false;
    auto take = [&](const std::string& line) {
      if (line.starts_with("saved ")) {
        acknowledged = std::stol(line.substr(6));
        ++saves;
      } else if (line.starts_with("published ")) {
        published.insert(line.substr(10));
      } else if (!line.starts_with("ready ")) {
        ADD_FAILURE() << "the writer said: " << line;
      }
    };
    while (saves <= saves_before_kill) {
      auto line = child.read_line();
      if (!line) {
        ended_early = true;
        break;
      }
      take(*line);
    }
    ASSERT_FALSE(ended_early) << "the writer ended by itself";
    child.terminate();
    for (const std::string& line : child.read_rest()) take(line);

    JsonFileStateStore store(dir / "live_state.json");
    Json state;
    ASSERT_NO_THROW(state = store.load());
    EXPECT_GE(state.value("counter", 0L), acknowledged) << "an acknowledged save was lost";
    if (fs::exists(store.backup_path())) {
      EXPECT_NO_THROW(JsonFileStateStore(store.backup_path()).load());
    }
    std::set<std::string> queued;
    for (const OutboxLine& line : read_outbox(dir / "live_outbox.jsonl"))
      if (line.record) queued.insert(line.record->value("notification_id", ""));
    for (const std::string& id : published)
      EXPECT_TRUE(queued.contains(id)) << "acknowledged notification missing: " << id;
  }
  EXPECT_GT(acknowledged, 24);
}

}  // namespace
}  // namespace halvik::adapters
