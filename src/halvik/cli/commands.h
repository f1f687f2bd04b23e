// Sub-commands of halvik-cli. Each returns the process exit status: 0 success, 1 a file or
// value the command could not use (the message goes to stderr), 2 a usage error.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halvik/support/time.h"

namespace halvik::cli {

struct Io {
  std::ostream& out;
  std::ostream& err;
};

// True when the arguments ask for the command's usage (--help or -h anywhere).
bool asks_for_help(const std::vector<std::string>& args);

// "--key value" pairs and bare flags (read by CLI11; the last of a repeated option counts);
// nullopt after one line on err on a usage error: an unknown argument, a missing value.
std::optional<std::map<std::string, std::string>> parse_options(
    const std::vector<std::string>& args, const std::vector<std::string>& with_value,
    const std::vector<std::string>& flags, std::ostream& err);

// A whole number written in full ("12"; not "12x", "1.5" or ""); nullopt otherwise.
std::optional<long long> parse_whole_number(const std::string& text);
// A day (YYYY-MM-DD, its local midnight) or an ISO 8601 time (without an offset: local);
// nullopt when it is neither.
std::optional<time::DateTime> parse_local_time(const std::string& text);
// "YYYY-MM-DD HH:MM" of a time as it is written (its own offset).
std::string minute_stamp(const time::DateTime& t);

// The data directory as the program's launcher prepares it (first-run files included).
std::filesystem::path data_profile_path();
std::pair<std::filesystem::path, std::filesystem::path> data_settings_paths();
std::filesystem::path data_session_path();
std::filesystem::path data_card_history_path();

int score_command(const std::vector<std::string>& args, Io io);
int check_command(const std::vector<std::string>& args, Io io);
int replay_command(const std::vector<std::string>& args, Io io);
int chart_command(const std::vector<std::string>& args, Io io);
int history_command(const std::vector<std::string>& args, Io io);
int read_orders_command(const std::vector<std::string>& args, Io io);
// Runs until Ctrl+C or SIGTERM (exit 0), one cycle with --once; 3 when Profi asks for a
// login, 1 on a fatal error.
int monitor_command(const std::vector<std::string>& args, Io io);

}  // namespace halvik::cli
