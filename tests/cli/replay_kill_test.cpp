// Kills `halvik-cli replay ... --mode auto` at random moments, one to four times in a row on
// the same files, then lets one run finish undisturbed. Whatever the kills interrupted, the
// files must end as after a run that was never killed: the same outbox records, each once,
// and the same marks in the state.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/state_store.h"
#include "halvik/support/json.h"
#include "testing/testing.h"

namespace halvik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Json;

constexpr int KILLS = 100;
constexpr int CARDS = 32;

// Orders the fixture profile answers at 14:00 (score 74 or more), holds (below it) or
// rejects (subject, excluded word, grade, price), in a repeating mix.
std::string history() {
  const char* kinds[][3] = {
      {"Математика", "Подготовка к ЕГЭ, 11 класс", "4000 ₽"},
      {"Физика", "8 класс, разобрать темы", "3000 ₽"},
      {"Математика", "6 класс, дроби", "2000 ₽"},
      {"Химия", "10 класс", "2000 ₽"},
      {"Математика", "для студента вуза", "3000 ₽"},
      {"Математика", "3 класс", "2500 ₽"},
      {"Физика", "9 класс", "1000 ₽"},
      {"Математика", "5 класс, олимпиада", "от 2500 ₽"},
  };
  std::string out;
  for (int i = 0; i < CARDS; ++i) {
    const auto& kind = kinds[i % std::size(kinds)];
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-03-05T%02d:%02d:00+03:00", 8 + i / 60, i % 60);
    out += json::dump_line(Json{{"order_id", "k" + std::to_string(i)},
                                {"event_type", "new_order_detected"},
                                {"timestamp", stamp},
                                {"title", kind[0]},
                                {"text", kind[1]},
                                {"price_text", kind[2]},
                                {"url", "https://profi.ru/o/k" + std::to_string(i)},
                                {"person_name", "Анна"}}) +
           "\n";
  }
  return out;
}

class Replay {
 public:
  Replay(const fs::path& history, const fs::path& folder) {
    args_ = {HALVIK_CLI,
             "replay",
             history.string(),
             "--profile",
             (testing::source_dir() / "tests/adapters/fixtures/replay_profile.json").string(),
             "--mode",
             "auto",
             "--state",
             (folder / "live_state.json").string(),
             "--outbox",
             (folder / "live_outbox.jsonl").string(),
             "--date",
             "2024-03-05",
             "--at",
             "2024-03-05T14:00:00"};
  }

  pid_t start() const {
    std::vector<char*> argv;
    for (const std::string& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }
  // Runs to the end; the exit status.
  int run() const {
    int status = 0;
    ::waitpid(start(), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::vector<std::string> args_;
};

// "kind card identifier" -> how many records carry it; damaged lines are counted apart.
std::map<std::string, int> outbox_ids(const fs::path& folder, int* damaged = nullptr) {
  std::map<std::string, int> ids;
  for (const adapters::OutboxLine& line : adapters::read_outbox(folder / "live_outbox.jsonl")) {
    if (line.record)
      ++ids[line.record->value("kind", "") + " " + line.record->value("candidate_id", "") + " " +
            line.record->value("notification_id", "").substr(0, 12)];
    else if (damaged != nullptr)
      ++*damaged;
  }
  return ids;
}

// What one outbox lacks and what it has beyond the other, each once; empty when they match.
std::string difference(const std::map<std::string, int>& got,
                       const std::map<std::string, int>& expected) {
  std::string out;
  for (const auto& [id, count] : expected)
    if (!got.contains(id)) out += "missing " + id + "; ";
  for (const auto& [id, count] : got) {
    if (!expected.contains(id))
      out += "extra " + id + "; ";
    else if (count != 1)
      out += "queued " + std::to_string(count) + " times " + id + "; ";
  }
  return out;
}

TEST(ReplayKills, EveryKilledRunEndsAsARunNeverKilled) {
  testing::TempDir dir;
  const fs::path history_file = dir.write("history.jsonl", history());

  const fs::path reference = dir / "reference";
  fs::create_directories(reference);
  const auto started = Clock::now();
  ASSERT_EQ(Replay(history_file, reference).run(), 0);
  const auto undisturbed = Clock::now() - started;
  const std::map<std::string, int> expected_ids = outbox_ids(reference);
  const Json expected_state = adapters::JsonFileStateStore(reference / "live_state.json").load();
  ASSERT_GT(expected_ids.size(), 20u);
  for (const char* key : {"seen_candidate_ids", "reported_candidate_ids", "held_candidate_ids"})
    ASSERT_TRUE(expected_state.contains(key)) << key;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Later runs on the same files have less left to do: most kills land in the first part.
  std::uniform_int_distribution<long long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(undisturbed).count() * 3 / 4);
  int kills = 0, finished_first = 0, owed_after_kill = 0, damaged_lines = 0, folders = 0;
  while (kills < KILLS && !::testing::Test::HasFailure()) {
    const fs::path folder = dir / ("f" + std::to_string(folders++));
    fs::create_directories(folder);
    const Replay replay(history_file, folder);
    for (int k = 1 + static_cast<int>(random() % 4); k > 0 && kills < KILLS; --k) {
      const pid_t pid = replay.start();
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) {
        ++kills;
      } else {
        ++finished_first;
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      // Every file stays readable after any kill.
      Json state;
      EXPECT_NO_THROW(state = adapters::JsonFileStateStore(folder / "live_state.json").load());
      if (state.contains("unpublished_notifications")) ++owed_after_kill;
    }
    ASSERT_EQ(replay.run(), 0);
    int damaged = 0;
    EXPECT_EQ(difference(outbox_ids(folder, &damaged), expected_ids), "") << folder;
    damaged_lines += damaged;
    EXPECT_EQ(adapters::JsonFileStateStore(folder / "live_state.json").load(), expected_state)
        << folder;
  }
  std::cout << "kills " << kills << " over " << folders << " folders (" << finished_first
            << " runs ended before their kill), notifications owed after a kill " << owed_after_kill
            << ", cut outbox lines " << damaged_lines << ", undisturbed run "
            << std::chrono::duration_cast<std::chrono::milliseconds>(undisturbed).count() << " ms, "
            << expected_ids.size() << " records, "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
            << " s in all\n";
  EXPECT_EQ(kills, KILLS);
}

}  // namespace
}  // namespace halvik
