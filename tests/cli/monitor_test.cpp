// halvik-cli monitor on the demo's stand-ins, in a real headless Chromium: one cycle, and a
// stop by SIGTERM while it sleeps.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "cli_run.h"
#include "halvik/support/files.h"

namespace halvik {
namespace {

namespace fs = std::filesystem;

std::string environment_of(const testing::TempDir& dir) {
  return "XDG_CONFIG_HOME='" + (dir / "config").string() + "' HALVIK_DATA_DIR='" +
         (dir / "data").string() + "' ";
}

TEST(MonitorCommand, DemoOnceRunsOneCycleOnTheStandInsAndEnds) {
  testing::TempDir dir;
  CliRun r = run(environment_of(dir) + HALVIK_CLI + " monitor --demo --once", true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Демо-режим. Чат бота: http://127.0.0.1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Мониторинг запущен. Режим: Транслятор."), std::string::npos) << r.out;
  // The first batch of the demo's orders: two fit the demo profile, one does not.
  EXPECT_NE(r.out.find("Цикл: карточек 3, подходящих сейчас 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Карточка «Химия»"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Следующая проверка через"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::string("Мониторинг остановлен.\n").size()),
            "Мониторинг остановлен.\n");
  // Its own data directory, never the tutor's.
  EXPECT_TRUE(fs::exists(dir / "data" / "demo" / "runtime" / "profi_storage_state.json"));
  EXPECT_FALSE(fs::exists(dir / "data" / "profile.json"));
  // The cards of the cycle are in the card history, as the window's worker records them.
  CliRun history = run("history --db '" +
                       (dir / "data" / "demo" / "runtime" / "card_history.sqlite3").string() + "'");
  ASSERT_EQ(history.status, 0) << history.out;
  EXPECT_NE(history.out.find("«Химия»"), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("Карточек: 3."), std::string::npos) << history.out;
}

// `halvik-cli monitor --demo` as a child whose output (stdout and stderr) is read as it comes.
class MonitorChild {
 public:
  explicit MonitorChild(const testing::TempDir& dir) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string command = environment_of(dir) + "exec " + HALVIK_CLI + " monitor --demo";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~MonitorChild() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool started() const { return pid_ > 0 && fd_ >= 0; }
  // Reads until every text has appeared (true) or the output ends (false).
  bool read_until(std::initializer_list<const char*> texts) {
    auto all_seen = [&] {
      for (const char* t : texts)
        if (text.find(t) == std::string::npos) return false;
      return true;
    };
    char buf[4096];
    while (!all_seen()) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends the signal, reads the rest of the output and returns the exit status (-1 if the
  // child did not exit by itself).
  int stop_with(int signal) {
    if (kill(pid_, signal) != 0) return -1;
    char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

  std::string text;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
};

// Ctrl+C while the first cycle may still run: the stop is announced before it is done.
TEST(MonitorCommand, CtrlCSaysAtOnceThatItStops) {
  testing::TempDir dir;
  MonitorChild child(dir);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_until({"Мониторинг запущен."})) << child.text;
  EXPECT_EQ(child.stop_with(SIGINT), 0) << child.text;
  const std::string& text = child.text;
  const std::size_t stopping = text.find("Получен сигнал остановки: мониторинг останавливается…\n");
  ASSERT_NE(stopping, std::string::npos) << text;
  EXPECT_EQ(text.find("Получен сигнал остановки"), text.rfind("Получен сигнал остановки")) << text;
  EXPECT_LT(stopping, text.find("Мониторинг остановлен.")) << text;
}

TEST(MonitorCommand, SigtermDuringTheSleepStopsCleanlyWithTheSessionSaved) {
  testing::TempDir dir;
  MonitorChild child(dir);
  ASSERT_TRUE(child.started());
  // The demo's listener takes the chat page's commands: nobody is there to read the notices.
  ASSERT_TRUE(
      child.read_until({"Следующая проверка через", "Telegram-команды подключены и принимаются."}))
      << child.text;
  // Gone now, so only the close after the signal can bring it back.
  const fs::path session = dir / "data" / "demo" / "runtime" / "profi_storage_state.json";
  ASSERT_TRUE(fs::remove(session));

  const auto signalled = std::chrono::steady_clock::now();
  const int status = child.stop_with(SIGTERM);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  // The bound is 3 seconds; the figure is kept with the results, not asserted.
  ::testing::Test::RecordProperty("seconds_to_stop", std::to_string(seconds));
  EXPECT_EQ(status, 0) << child.text;
  EXPECT_NE(child.text.find("Мониторинг остановлен."), std::string::npos) << child.text;
  // Closing the browser saved the session.
  ASSERT_TRUE(fs::exists(session));
  EXPECT_FALSE(files::read_file(session).empty());
}

TEST(MonitorCommand, RefusesBadArgumentsAndAnUnacceptedLegalText) {
  testing::TempDir dir;
  CliRun bad = run("monitor --mode fast");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("usage: halvik-cli monitor"), std::string::npos) << bad.out;
  CliRun unknown = run("monitor --loud");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.out.find("usage: halvik-cli monitor"), std::string::npos) << unknown.out;

  CliRun unaccepted = run(environment_of(dir) + HALVIK_CLI + " monitor --once", true);
  EXPECT_EQ(unaccepted.status, 1);
  EXPECT_NE(unaccepted.out.find("откройте окно Halvik и примите юридические документы"),
            std::string::npos)
      << unaccepted.out;
}

}  // namespace
}  // namespace halvik
