// Sub-commands of halvik-cli. Each returns the process exit status: 0 success, 1 a file or
// value the command could not use (the message goes to stderr), 2 a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace halvik::cli {

struct Io {
  std::ostream& out;
  std::ostream& err;
};

int score_command(const std::vector<std::string>& args, Io io);

}  // namespace halvik::cli
