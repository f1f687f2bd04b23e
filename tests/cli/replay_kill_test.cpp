// Kills `halvik-cli replay ... --mode <mode>` at random moments, one to four times in a row on
// the same files, then lets one run finish undisturbed. Whatever the kills interrupted, the
// files must end as after a run that was never killed: the same outbox records, each once,
// and the same marks in the state; and the recording gateway, whose every call is on disk
// before it returns, must never show a card answered twice. Half the kills of the modes that
// act on the marketplace are aimed right after a call of the gateway, the window in which a
// response could be sent a second time: there a card may instead end "unconfirmed", with the
// tutor asked to check the order, which is the only way its records may differ.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/state_store.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/text.h"
#include "testing/testing.h"

namespace halvik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Json;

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
  Replay(const fs::path& history, const fs::path& folder, const std::string& mode)
      : calls_(folder / "gateway.jsonl") {
    args_ = {HALVIK_CLI,
             "replay",
             history.string(),
             "--profile",
             (testing::source_dir() / "tests/adapters/fixtures/replay_profile.json").string(),
             "--mode",
             mode,
             "--state",
             (folder / "live_state.json").string(),
             "--outbox",
             (folder / "live_outbox.jsonl").string(),
             "--gateway-log",
             calls_.string(),
             "--date",
             "2024-03-05",
             "--at",
             "2024-03-05T14:00:00"};
  }

  const fs::path& calls() const { return calls_; }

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
  fs::path calls_;
  std::vector<std::string> args_;
};

// The gateway's calls so far, as "operation card" lines.
std::vector<std::string> gateway_calls(const fs::path& log) {
  std::vector<std::string> calls;
  const std::optional<std::string> bytes = files::read_file_if_exists(log);
  if (!bytes) return calls;
  for (const std::string& line : text::split_lines(*bytes)) {
    if (line.empty()) continue;
    const Json call = json::parse(line);
    calls.push_back(call.value("operation", "") + " " + call.value("candidate_id", ""));
  }
  return calls;
}

std::size_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

// Waits for the child to make `calls` more calls of the gateway and kills it at once;
// kills it anyway after `deadline`. True when the kill is what ended it.
bool kill_after_calls(pid_t pid, const fs::path& log, std::size_t calls, Clock::duration deadline) {
  const std::size_t target = gateway_calls(log).size() + calls;
  const auto until = Clock::now() + deadline;
  std::size_t seen_size = size_of(log);
  int status = 0;
  while (Clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    const std::size_t size = size_of(log);
    if (size != seen_size) {
      seen_size = size;
      if (gateway_calls(log).size() >= target) break;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

bool kill_after(pid_t pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

// "kind card id-prefix" -> how many records carry it; a result that nobody saw is keyed by
// its status instead, as its text differs from the reference's. Damaged lines are counted.
std::map<std::string, int> outbox_ids(const fs::path& folder, int* damaged = nullptr) {
  std::map<std::string, int> ids;
  for (const adapters::OutboxLine& line : adapters::read_outbox(folder / "live_outbox.jsonl")) {
    if (!line.record) {
      if (damaged != nullptr) ++*damaged;
      continue;
    }
    const Json& r = *line.record;
    const Json result = r.value("action_result", Json());
    const bool unconfirmed = result.is_object() && result.value("status", "") == "unconfirmed";
    ++ids[r.value("kind", "") + " " + r.value("candidate_id", "") + " " +
          (unconfirmed ? "unconfirmed" : r.value("notification_id", "").substr(0, 12))];
  }
  return ids;
}

// The reference's records, with the result of every card that ended unconfirmed here in the
// form such a card has.
std::map<std::string, int> expected_for(const std::map<std::string, int>& reference,
                                        const std::map<std::string, int>& got) {
  std::map<std::string, int> expected = reference;
  for (const auto& [id, count] : got) {
    if (!id.ends_with(" unconfirmed")) continue;
    const std::string prefix = id.substr(0, id.size() - std::string("unconfirmed").size());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      if (it->first.starts_with(prefix)) {
        expected.erase(it);
        break;
      }
    }
    expected[id] = 1;
  }
  return expected;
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

struct Plan {
  const char* mode;
  int kills;
  bool aim_at_calls;  // half the kills right after a call of the gateway
};

void PrintTo(const Plan& plan, std::ostream* out) {
  *out << plan.mode;
}

class ReplayKills : public ::testing::TestWithParam<Plan> {};

TEST_P(ReplayKills, EveryKilledRunEndsAsARunNeverKilled) {
  const Plan plan = GetParam();
  testing::TempDir dir;
  const fs::path history_file = dir.write("history.jsonl", history());

  const fs::path reference = dir / "reference";
  fs::create_directories(reference);
  const auto started = Clock::now();
  const Replay undisturbed_run(history_file, reference, plan.mode);
  ASSERT_EQ(undisturbed_run.run(), 0);
  const auto undisturbed = Clock::now() - started;
  const std::map<std::string, int> reference_ids = outbox_ids(reference);
  const Json expected_state = adapters::JsonFileStateStore(reference / "live_state.json").load();
  const std::vector<std::string> reference_calls = gateway_calls(undisturbed_run.calls());
  const std::set<std::string> answered(reference_calls.begin(), reference_calls.end());
  ASSERT_GT(reference_ids.size(), 10u);
  ASSERT_EQ(answered.size(), reference_calls.size());
  if (plan.aim_at_calls) {
    ASSERT_GE(reference_calls.size(), 4u);
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(std::string(plan.mode) + ", seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Later runs on the same files have less left to do: most kills land in the first part.
  std::uniform_int_distribution<long long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(undisturbed).count() * 3 / 4);
  int kills = 0, aimed = 0, finished_first = 0, owed_after_kill = 0, damaged_lines = 0;
  int cut_after_call = 0, cut_before_call = 0, unconfirmed = 0, repeated_prepares = 0;
  int folders = 0;
  while (kills < plan.kills && !::testing::Test::HasFailure()) {
    const fs::path folder = dir / ("f" + std::to_string(folders++));
    fs::create_directories(folder);
    const Replay replay(history_file, folder, plan.mode);
    for (int k = 1 + static_cast<int>(random() % 4); k > 0 && kills < plan.kills; --k) {
      // Aimed at one of the calls this run still has to make; a card is called at most once.
      const std::size_t left = reference_calls.size() - gateway_calls(replay.calls()).size();
      const bool aim = plan.aim_at_calls && left > 0 && random() % 2 == 0;
      const pid_t pid = replay.start();
      const bool killed =
          aim ? kill_after_calls(pid, replay.calls(), 1 + random() % std::min<std::size_t>(left, 3),
                                 undisturbed)
              : kill_after(pid, std::chrono::microseconds(delay_us(random)));
      if (killed) {
        ++kills;
        aimed += aim;
      } else {
        ++finished_first;
      }
      // Every file stays readable after any kill, and no card was answered twice.
      Json state;
      EXPECT_NO_THROW(state = adapters::JsonFileStateStore(folder / "live_state.json").load());
      if (state.contains("unpublished_notifications")) ++owed_after_kill;
      const std::vector<std::string> calls = gateway_calls(replay.calls());
      const Json intents = state.value("response_intents", Json::object());
      for (const auto& [id, intent] : intents.items()) {
        const bool called = std::find(calls.begin(), calls.end(), "respond " + id) != calls.end();
        ++(called ? cut_after_call : cut_before_call);
      }
      std::map<std::string, int> per_card;
      for (const std::string& call : calls) ++per_card[call];
      for (const auto& [call, count] : per_card) {
        if (call.starts_with("respond ")) {
          EXPECT_EQ(count, 1) << call << " in " << folder;
        }
      }
    }
    ASSERT_EQ(replay.run(), 0);
    int damaged = 0;
    const std::map<std::string, int> got = outbox_ids(folder, &damaged);
    EXPECT_EQ(difference(got, expected_for(reference_ids, got)), "") << folder;
    damaged_lines += damaged;
    EXPECT_EQ(adapters::JsonFileStateStore(folder / "live_state.json").load(), expected_state)
        << folder;
    // Every card the reference answered was answered once here, or ended unconfirmed; a form
    // may be prepared again after a kill (the kill took the browser's form with it).
    std::map<std::string, int> per_card;
    for (const std::string& call : gateway_calls(replay.calls())) ++per_card[call];
    for (const std::string& call : answered) {
      const std::string card = call.substr(call.find(' ') + 1);
      const bool settled = got.contains("action_result " + card + " unconfirmed");
      unconfirmed += settled;
      if (call.starts_with("prepare "))
        EXPECT_GE(per_card[call], 1) << call << " in " << folder;
      else if (settled)
        EXPECT_LE(per_card[call], 1) << call << " in " << folder;
      else
        EXPECT_EQ(per_card[call], 1) << call << " in " << folder;
      repeated_prepares += call.starts_with("prepare ") && per_card[call] > 1;
    }
    for (const auto& [call, count] : per_card)
      EXPECT_TRUE(answered.contains(call)) << call << " answered in " << folder << " only";
  }
  std::cout << plan.mode << ": kills " << kills << " (" << aimed << " aimed after a call) over "
            << folders << " folders (" << finished_first << " runs ended before their kill), "
            << "cut between call and result " << cut_after_call << ", between announcement and "
            << "call " << cut_before_call << ", cards ended unconfirmed " << unconfirmed
            << ", forms prepared again " << repeated_prepares
            << ", notifications owed after a kill " << owed_after_kill << ", cut outbox lines "
            << damaged_lines << ", undisturbed run "
            << std::chrono::duration_cast<std::chrono::milliseconds>(undisturbed).count() << " ms, "
            << reference_ids.size() << " records, "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
            << " s in all\n";
  EXPECT_EQ(kills, plan.kills);
  if (plan.aim_at_calls && std::string(plan.mode) == "auto") {
    EXPECT_GT(cut_after_call, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ReplayKills,
                         ::testing::Values(Plan{"auto", 60, true}, Plan{"notify", 20, false},
                                           Plan{"manual", 20, false}, Plan{"approval", 20, false}),
                         [](const ::testing::TestParamInfo<Plan>& param) {
                           return std::string(param.param.mode);
                         });

}  // namespace
}  // namespace halvik
