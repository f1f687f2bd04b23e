// A second program for the Windows tests, in one of three parts:
//   browser [--ignore-eof] ARGS...  stands in for the browser on the DevTools pipe: it finds
//       its two pipe handles in --remote-debugging-io-pipes, sends one message describing
//       what it was given, then answers every NUL-framed message with "echo:" + message;
//       "exit:N" ends it with status N. The end of its input ends it too, unless
//       --ignore-eof keeps it running until something kills it.
//   hold-mutex NAME  takes the single-instance guard, prints "held" or "refused", and keeps
//       it until its standard input ends.
//   launch-browser LOG  starts "browser --ignore-eof" through the real launcher, prints the
//       browser's process id, and waits until its standard input ends.
#include <windows.h>
// CommandLineToArgvW; windows.h leaves it out under WIN32_LEAN_AND_MEAN.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/process.h"
#include "halvik/platform/single_instance.h"
#include "halvik/platform/user_environment.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"

namespace {

using namespace halvik;

// The command line as UTF-8 texts: main's narrow arguments would be in the ANSI code page.
std::vector<std::string> arguments_utf8() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(files::path_to_utf8(std::filesystem::path(argv[i])));
  LocalFree(argv);
  return out;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Blocks until the standard input ends (the test closed it or died).
void wait_for_input_end() {
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
  }
}

bool send(HANDLE out, const std::string& message) {
  std::string framed = message;
  framed.push_back('\0');
  DWORD written = 0;
  return WriteFile(out, framed.data(), static_cast<DWORD>(framed.size()), &written, nullptr) &&
         written == framed.size();
}

int browser(const std::vector<std::string>& args) {
  json::Json arguments = json::Json::array();
  bool ignore_eof = false;
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  const std::string pipes = "--remote-debugging-io-pipes=";
  for (std::size_t i = 2; i < args.size(); ++i) {
    arguments.push_back(args[i]);
    if (args[i] == "--ignore-eof") ignore_eof = true;
    if (args[i].starts_with(pipes)) {
      const std::string values = args[i].substr(pipes.size());
      const std::size_t comma = values.find(',');
      in = reinterpret_cast<HANDLE>(std::stoull(values.substr(0, comma)));
      out = reinterpret_cast<HANDLE>(std::stoull(values.substr(comma + 1)));
    }
  }
  if (in == nullptr || out == nullptr) return 13;  // as the real browser does without pipes

  // Standard output and error go to the launcher's log file.
  std::fputs("stand-in browser: output\n", stdout);
  std::fputs("stand-in browser: errors\n", stderr);
  std::fflush(stdout);
  std::fflush(stderr);

  json::Json hello = json::Json::object();
  hello["arguments"] = arguments;
  const auto marker = platform::get_environment("HALVIK_STAND_IN");
  hello["environment"] = marker ? json::Json(*marker) : json::Json(nullptr);
  if (!send(out, json::dump_line(hello))) return 3;

  halvik::cdp::MessageFramer framer;
  std::vector<std::string> messages;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    framer.feed(std::string_view(buffer, got), messages);
    for (const std::string& m : messages) {
      if (m.rfind("exit:", 0) == 0) return std::atoi(m.c_str() + 5);
      if (!send(out, "echo:" + m)) return 3;
    }
    messages.clear();
  }
  if (ignore_eof) Sleep(INFINITE);
  return 0;
}

int hold_mutex(const std::string& name) {
  platform::SingleInstanceGuard guard(name);
  say(guard.acquire() ? "held" : "refused");
  wait_for_input_end();
  return 0;
}

int launch_browser(const std::filesystem::path& log_file) {
  cdp::SpawnOptions options;
  options.executable = platform::executable_path();
  options.arguments = {"browser", "--ignore-eof"};
  options.log_file = log_file;
  auto process = cdp::BrowserProcess::spawn(options);
  say(std::to_string(process->pid()));
  wait_for_input_end();
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> args = arguments_utf8();
  const std::string part = args.size() > 1 ? args[1] : "";
  try {
    if (part == "browser") return browser(args);
    if (part == "hold-mutex" && args.size() == 3) return hold_mutex(args[2]);
    if (part == "launch-browser" && args.size() == 3)
      return launch_browser(files::path_from_utf8(args[2]));
  } catch (const std::exception& e) {
    say(std::string("error ") + e.what());
    return 1;
  }
  return 2;
}
