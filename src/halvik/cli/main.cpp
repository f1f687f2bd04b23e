#include <iostream>
#include <string>
#include <vector>

#include "halvik/cli/commands.h"
#include "halvik/domain/records.h"

namespace {

constexpr const char* kUsage =
    "usage: halvik-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  score --profile PROFILE.json --card CARD.json [--at ISO-TIME] [--json]\n"
    "      Scores one card against a profile and prints the verdict, its reasons,\n"
    "      the response text and the Telegram card text.\n"
    "  version\n"
    "      Prints the program version.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  halvik::cli::Io io{std::cout, std::cerr};
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? std::cerr : std::cout) << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "score") return halvik::cli::score_command(args, io);
  if (command == "version") {
    std::cout << halvik::domain::VERSION << "\n";
    return 0;
  }
  std::cerr << "halvik-cli: unknown command '" << command << "'\n\n" << kUsage;
  return 2;
}
