// Runs halvik-cli as a child process, as a user would.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "testing/testing.h"

namespace halvik {

struct CliRun {
  int status;
  std::string out;
};

// Runs the command line tool through the shell; stderr is folded into the output.
// With prefixed set, `arguments` is the whole command line (for environment assignments).
inline CliRun run(const std::string& arguments, bool prefixed = false) {
  std::string command =
      (prefixed ? arguments : std::string(HALVIK_CLI) + " " + arguments) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string fixture(const char* name) {
  return (testing::source_dir() / "tests" / "cli" / "fixtures" / name).string();
}

}  // namespace halvik
