// The browser launcher on Windows: the DevTools pipe through two inherited handles, the
// command line and environment the browser receives, its log, its end, and the job object
// that takes it down with the program. A helper program stands in for the browser.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/process.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "testing/testing.h"

namespace halvik::cdp {
namespace {

using json::Json;
using testing::TempDir;

const std::filesystem::path& stand_in() {
  static const std::filesystem::path path = testing::beside_this_program("halvik_windows_helper");
  return path;
}

// Reads NUL-framed messages until `count` have arrived or the stream ends.
std::vector<std::string> read_messages(BrowserProcess& process, std::size_t count) {
  MessageFramer framer;
  std::vector<std::string> messages;
  std::vector<char> buffer(65536);
  while (messages.size() < count) {
    const std::size_t got = process.read_some(buffer.data(), buffer.size());
    if (got == 0) break;
    framer.feed(std::string_view(buffer.data(), got), messages);
  }
  return messages;
}

SpawnOptions stand_in_options(const TempDir& dir, std::vector<std::string> arguments) {
  SpawnOptions options;
  options.executable = stand_in();
  options.arguments = {"browser"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = {{"HALVIK_STAND_IN", "значение с пробелом"}};
  options.log_file = dir / "browser.log";
  return options;
}

TEST(WindowsBrowserPipe, TheBrowserGetsItsArgumentsEnvironmentAndBothPipeEnds) {
  TempDir dir;
  // Blanks, quotes, trailing backslashes, an empty argument and Cyrillic all arrive whole.
  const std::vector<std::string> arguments = {
      "--user-data-dir=C:\\Users\\Пётр Иванов\\AppData\\Local\\Temp\\halvik profile\\",
      "--lang=ru",
      "say \"hi\"",
      "",
      "ends\\\\",
      "about:blank"};
  auto process = BrowserProcess::spawn(stand_in_options(dir, arguments));
  ASSERT_GT(process->pid(), 0);

  // Replies flow while commands are written: a large command cannot block the pipe.
  std::vector<std::string> replies;
  std::thread reader([&] { replies = read_messages(*process, 4); });
  const std::string large(300000, 'x');
  EXPECT_TRUE(process->write_all(std::string("{\"id\":1}") + '\0' + large + '\0'));
  EXPECT_TRUE(process->write_all(std::string("{\"id\":2,\"text\":\"привет\"}") + '\0'));
  reader.join();

  ASSERT_EQ(replies.size(), 4u);
  const Json hello = json::parse(replies[0]);
  std::vector<std::string> received = hello["arguments"].get<std::vector<std::string>>();
  ASSERT_EQ(received.size(), arguments.size() + 1);
  EXPECT_TRUE(received.back().starts_with("--remote-debugging-io-pipes=")) << received.back();
  received.pop_back();
  EXPECT_EQ(received, arguments);
  EXPECT_EQ(hello["environment"], "значение с пробелом");
  EXPECT_EQ(replies[1], "echo:{\"id\":1}");
  EXPECT_EQ(replies[2], "echo:" + large);
  EXPECT_EQ(replies[3], "echo:{\"id\":2,\"text\":\"привет\"}");

  // The browser's exit is the end of the stream, then its status.
  EXPECT_TRUE(process->write_all(std::string("exit:7") + '\0'));
  char byte = 0;
  EXPECT_EQ(process->read_some(&byte, 1), 0u);
  EXPECT_TRUE(process->wait_for_exit(30000));
  EXPECT_EQ(process->exit_status(), 7);
  EXPECT_FALSE(process->write_all("late"));

  const std::string log = files::read_file(dir / "browser.log");
  EXPECT_NE(log.find("stand-in browser: output"), std::string::npos) << log;
  EXPECT_NE(log.find("stand-in browser: errors"), std::string::npos) << log;
}

TEST(WindowsBrowserPipe, KillOrTheOwnersEndStopsTheBrowser) {
  TempDir dir;
  {
    auto process = BrowserProcess::spawn(stand_in_options(dir, {}));
    ASSERT_EQ(read_messages(*process, 1).size(), 1u);
    EXPECT_FALSE(process->wait_for_exit(0));
    process->kill();
    EXPECT_TRUE(process->exit_status().has_value());
    char byte = 0;
    EXPECT_EQ(process->read_some(&byte, 1), 0u);
  }
  // One that would hang on is ended all the same when its owner lets go of it.
  auto hung = BrowserProcess::spawn(stand_in_options(dir, {"--ignore-eof"}));
  ASSERT_EQ(read_messages(*hung, 1).size(), 1u);
  const HANDLE watch = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(hung->pid()));
  ASSERT_NE(watch, nullptr);
  hung.reset();
  EXPECT_EQ(WaitForSingleObject(watch, 30000), WAIT_OBJECT_0);
  CloseHandle(watch);
}

TEST(WindowsBrowserPipe, TheJobEndsTheBrowserWhenTheProgramDies) {
  TempDir dir;
  testing::ChildProcess program(stand_in(),
                                {"launch-browser", files::path_to_utf8(dir / "launch.log")});
  const auto pid = program.read_line();
  ASSERT_TRUE(pid && !pid->starts_with("error")) << pid.value_or("<no output>");
  const HANDLE browser = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(*pid)));
  ASSERT_NE(browser, nullptr);
  // The stand-in ignores the end of its pipe here: only the job can end it.
  EXPECT_EQ(WaitForSingleObject(browser, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  program.terminate();
  EXPECT_EQ(WaitForSingleObject(browser, 30000), WAIT_OBJECT_0);
  CloseHandle(browser);
}

TEST(WindowsBrowserPipe, AProgramThatCannotStartIsNamed) {
  TempDir dir;
  SpawnOptions options = stand_in_options(dir, {});
  options.executable = dir / "нет такого" / "chrome.exe";
  try {
    BrowserProcess::spawn(options);
    ADD_FAILURE() << "started a missing program";
  } catch (const BrowserLaunchError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(
        message.starts_with("Could not start " + files::path_to_utf8(options.executable) + ": "))
        << message;
  }
}

}  // namespace
}  // namespace halvik::cdp
