// Kills the monitoring worker at random moments while the tutor's presses of the cards'
// buttons are being recorded and carried out, one to four times in a row on the same data
// folder, then lets one life finish. The recording gateway's calls are on disk before they
// return, so every response a killed worker made is counted: no card is ever answered twice,
// and after every kill a card not answered is still pressable, or has its decision stored
// (the next start carries it out), or was cut short between its announcement and the call
// (then it ends unconfirmed, never sent twice). The last life leaves every approved card
// answered and every rejected one rejected.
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

#include "halvik/adapters/state_store.h"
#include "halvik/application/approval_token.h"
#include "halvik/application/approvals.h"
#include "halvik/config/installed_layout.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/text.h"
#include "testing/testing.h"

namespace halvik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Json;

constexpr int CARDS = 8;  // suitable ones, p0..p7: even approved, odd rejected
// Lives ended by SIGKILL, not lives started: one that exits before its kill is not counted and
// another is started in its place.
constexpr int KILLS = 30;

// The folder's state file.
fs::path prepare(const fs::path& folder) {
  const fs::path state =
      config::prepare_installed_layout(testing::source_dir() / "installer", folder, true)
          .paths.state;
  files::write_file_atomic(folder / "profile.json",
                           R"({"profile": {"profile_id": "t", "subjects": ["математика"]}})");
  // Telegram is off while the card buttons are on, so suitable cards wait in the state for a press
  // without a bot being involved.
  Json live = {{"orders_url", "https://profi.ru/backoffice/n.php"},
               {"telegram", {{"enabled", false}, {"card_buttons", true}}}};
  files::write_file_atomic(folder / "live.json", json::dump_indented(live));
  std::string history;
  // The two rows past CARDS, r8 and r9, are chemistry and do not match the profile. The index is
  // also the last digit of the timestamp's minute, so the row count must stay at ten or below: an
  // eleventh row would read 10:010.
  for (int i = 0; i < CARDS + 2; ++i) {
    const bool suitable = i < CARDS;
    const std::string id = suitable ? "p" + std::to_string(i) : "r" + std::to_string(i);
    history += json::dump_line(Json{{"order_id", id},
                                    {"timestamp", "2026-03-02T10:0" + std::to_string(i) + ":00Z"},
                                    {"title", suitable ? "Математика" : "Химия"},
                                    {"text", "ЕГЭ, 11 класс"},
                                    {"url", "https://profi.ru/o/" + id},
                                    {"price_text", "3000 ₽"}}) +
               "\n";
  }
  files::write_file_atomic(folder / "history.jsonl", history);
  return state;
}

// Forks and turns the child into the worker program; the parent gets the pid at once and has to
// reap it with waitpid.
pid_t start(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only stdout is dropped, so that the children do not write into the test's own output; what
    // they print on stderr stays visible.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    const std::string source = testing::source_dir().string(), data = folder.string(),
                      cards = std::to_string(CARDS);
    // The variadic list must end in a typed null pointer. execl returns only on failure; then
    // _exit leaves without running the exit handlers or flushing the buffers copied from the
    // parent, and run() reports 127.
    execl(HALVIK_PRESS_KILL_CHILD, HALVIK_PRESS_KILL_CHILD, source.c_str(), data.c_str(),
          cards.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// One life from start to its own end. The result is the exit code, or -1 if a signal ended it, so
// comparing with 0 catches both a failure and a crash.
int run(const fs::path& folder) {
  int status = 0;
  ::waitpid(start(folder), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Responses per card so far.
std::map<std::string, int> responses(const fs::path& folder) {
  std::map<std::string, int> out;
  // No file means that no call has been recorded yet, which is an ordinary state after an early
  // kill and gives an empty map.
  const auto bytes = files::read_file_if_exists(folder / "gateway.jsonl");
  if (!bytes) return out;
  for (const std::string& line : text::split_lines(*bytes)) {
    if (line.empty()) continue;
    const Json call = json::parse(line);
    // Other operations in the file are passed over; only a response counts as an answer to a card.
    if (call.value("operation", "") == "respond") ++out[call.value("candidate_id", "")];
  }
  return out;
}

// A missing file has size 0, so the first call ever recorded shows as growth just as later ones
// do.
std::size_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

// An absent key reads as an empty list, so a state that has not stored anything under it yet
// simply gives false.
bool listed(const Json& state, const char* key, const std::string& id) {
  const Json list = state.value(key, Json::array());
  return std::find(list.begin(), list.end(), Json(id)) != list.end();
}

// An undisturbed life comes first: it shows what a full run answers and how long it takes, and
// that length scales the kill delays. Each later folder then gets one to four killed lives, with
// the state checked after each, and one last life that may finish.
TEST(PressKills, APressIsAnsweredOnceWheneverTheWorkerIsKilled) {
  testing::TempDir dir;
  const fs::path reference = dir / "reference";
  prepare(reference);
  const auto started = Clock::now();
  ASSERT_EQ(run(reference), 0);
  const auto undisturbed = Clock::now() - started;
  std::map<std::string, int> expected;
  for (int i = 0; i < CARDS; i += 2) expected["p" + std::to_string(i)] = 1;
  // Comparing whole maps also proves that no rejected or unsuitable card was answered, since an
  // extra key would make them differ.
  ASSERT_EQ(responses(reference), expected);

  // A new seed for each run covers other moments; the trace prints it with a failure, so the same
  // sequence of draws can be repeated by putting it here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Delays end at nine tenths of the undisturbed life, so that a kill tends to land while the
  // worker still has work: a life of 400 ms gives 0 to 360 ms.
  std::uniform_int_distribution<long long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(undisturbed).count() * 9 / 10);
  int kills = 0, folders = 0, finished_first = 0, pressable = 0, decided = 0, unqueued = 0,
      cut_before_call = 0, cut_after_call = 0, unconfirmed = 0;
  const time::DateTime later = *time::parse_iso("2026-03-02T12:30:00+03:00");
  // The first failure stops the loop, keeping the output about one folder. The leading colons are
  // needed: inside halvik, plain testing names the project's own helpers, not GoogleTest.
  while (kills < KILLS && !::testing::Test::HasFailure()) {
    const fs::path folder = dir / ("f" + std::to_string(folders++));
    const fs::path state_file = prepare(folder);
    for (int k = 1 + static_cast<int>(random() % 4); k > 0 && kills < KILLS; --k) {
      // Half the kills land right after the next response call, while its result is saved.
      const bool aim = random() % 2 == 0 && responses(folder).size() < expected.size();
      // Measured before the start, so that a call made right after the fork is still seen as
      // growth.
      const std::size_t calls_before = size_of(folder / "gateway.jsonl");
      const pid_t pid = start(folder);
      int status = 0;
      if (aim) {
        // Polls without sleeping to react within microseconds. The wait ends when the gateway file
        // grows, when the child exits by itself, or after twice the undisturbed time, so a life
        // with nothing left to send cannot hang the test.
        const auto until = Clock::now() + 2 * undisturbed;
        while (Clock::now() < until && size_of(folder / "gateway.jsonl") == calls_before &&
               ::waitpid(pid, &status, WNOHANG) != pid) {
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) {
        ++kills;
      } else {
        ++finished_first;
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      Json state;
      // The state must load after a kill at whatever moment; a half-written file would fail here.
      ASSERT_NO_THROW(state = adapters::JsonFileStateStore(state_file).load());
      const std::map<std::string, int> sent = responses(folder);
      for (const auto& [id, count] : sent) EXPECT_EQ(count, 1) << id << " in " << folder;
      for (int i = 0; i < CARDS; i += 2) {
        const std::string id = "p" + std::to_string(i);
        if (sent.contains(id)) {
          // The response is on disk but its announcement is still in the state, so the kill fell
          // before the result was saved. The bool adds 0 or 1.
          cut_after_call += state.value("response_intents", Json::object()).contains(id);
          continue;
        }
        const Json entry = state.value("pending_approvals", Json::object()).value(id, Json());
        const bool intent = state.value("response_intents", Json::object()).contains(id);
        // The announcement is tested first: it alone tells a card whose sending had begun from the
        // quieter cases below.
        if (intent) {
          ++cut_before_call;
        } else if (listed(state, "responded_candidate_ids", id)) {
          ++unconfirmed;  // settled by an earlier life after a cut like the one above
        } else if (entry.is_object() && entry.contains("decision")) {
          ++decided;
        } else if (entry.is_object()) {
          ++pressable;
          // The token is derived again from the id, as it would come from a button already in the
          // chat, so this button must still work after the restart.
          EXPECT_EQ(application::check_press(state, application::approval_token(id), later).verdict,
                    application::PressVerdict::ACCEPTED)
              << id << " in " << folder;
        } else {
          ++unqueued;
          // A card marked as seen but neither queued nor answered would never be offered again.
          EXPECT_FALSE(listed(state, "seen_candidate_ids", id)) << id << " lost in " << folder;
        }
      }
    }
    ASSERT_EQ(run(folder), 0) << folder;
    const Json state = adapters::JsonFileStateStore(state_file).load();
    const std::map<std::string, int> sent = responses(folder);
    for (int i = 0; i < CARDS; ++i) {
      const std::string id = "p" + std::to_string(i);
      if (i % 2 == 1) {
        EXPECT_FALSE(sent.contains(id)) << id << " in " << folder;
        EXPECT_TRUE(listed(state, "rejected_candidate_ids", id)) << id << " in " << folder;
      } else {
        EXPECT_TRUE(listed(state, "responded_candidate_ids", id)) << id << " in " << folder;
        // Zero calls are allowed next to one: a card cut between its announcement and the call is
        // listed as responded although nothing was recorded for it.
        EXPECT_LE(sent.count(id) ? sent.at(id) : 0, 1) << id << " in " << folder;
      }
    }
    // The keys themselves must be gone; an empty object or list left behind would fail too.
    for (const char* key : {"pending_approvals", "response_intents", "unpublished_notifications"})
      EXPECT_FALSE(state.contains(key)) << key << " left in " << folder;
  }
  std::cout << "kills " << kills << " over " << folders << " folders (" << finished_first
            << " lives ended before their kill); approved cards not answered at a kill: "
            << pressable << " still pressable, " << decided << " decided, " << unqueued
            << " not queued yet, " << cut_before_call << " cut between announcement and call, "
            << unconfirmed << " settled unconfirmed; answered cards cut between call and result "
            << cut_after_call << "; undisturbed life "
            << std::chrono::duration_cast<std::chrono::milliseconds>(undisturbed).count() << " ms, "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
            << " s in all\n";
  // The inner loop tests the limit as well, so the count stops at exactly KILLS unless a failure
  // ended the loop early.
  EXPECT_EQ(kills, KILLS);
}

}  // namespace
}  // namespace halvik
