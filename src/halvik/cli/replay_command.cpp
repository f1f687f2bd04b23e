#include <iostream>
#include <memory>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/replay.h"
#include "halvik/adapters/state_store.h"
#include "halvik/application/engine.h"
#include "halvik/cli/commands.h"
#include "halvik/config/profile_config.h"
#include "halvik/support/errors.h"
#include "halvik/support/json.h"
#include "halvik/support/numbers.h"
#include "halvik/support/time.h"

namespace halvik::cli {
namespace {

constexpr const char* REPLAY_USAGE =
    "usage: halvik-cli replay HISTORY [--profile FILE] --mode notify|manual|approval|auto\n"
    "                         --state FILE --outbox FILE [--date YYYY-MM-DD] [--limit N]\n"
    "                         [--at ISO-TIME] [--gateway-log FILE] [--json]\n"
    "  --gateway-log FILE  append every simulated action to FILE, one JSON line each\n";

struct Counter {
  const char* name;
  int domain::CycleReport::*field;
};

constexpr Counter COUNTERS[] = {
    {"fetched", &domain::CycleReport::fetched},
    {"duplicates", &domain::CycleReport::duplicates},
    {"rejected", &domain::CycleReport::rejected},
    {"qualified", &domain::CycleReport::qualified},
    {"notified", &domain::CycleReport::notified},
    {"approval_requested", &domain::CycleReport::approval_requested},
    {"manual_prepared", &domain::CycleReport::manual_prepared},
    {"auto_responded", &domain::CycleReport::auto_responded},
    {"action_failed", &domain::CycleReport::action_failed},
    {"auto_deferred", &domain::CycleReport::auto_deferred},
};

json::Json outcome_json(const domain::CandidateOutcome& o) {
  json::Json j = json::Json::object();
  j["candidate_id"] = o.candidate_id;
  j["title"] = o.title;
  j["price_average"] = o.price_average;
  j["score"] = o.score;
  j["status"] = o.status;
  j["price_minimum"] = o.price_minimum;
  j["price_maximum"] = o.price_maximum;
  j["price_kind"] = o.price_kind;
  j["price_scoring_value"] = o.price_scoring_value;
  j["city"] = o.city;
  j["person_name"] = o.person_name;
  j["details"] = o.details;
  j["url"] = o.url;
  return j;
}

json::Json report_json(const domain::CycleReport& report) {
  json::Json j = json::Json::object();
  for (const Counter& c : COUNTERS) j[c.name] = report.*c.field;
  json::Json reasons = json::Json::object();
  for (const auto& [reason, count] : report.rejection_reasons) reasons[reason] = count;
  j["rejection_reasons"] = std::move(reasons);
  json::Json outcomes = json::Json::array();
  for (const auto& o : report.outcomes) outcomes.push_back(outcome_json(o));
  j["outcomes"] = std::move(outcomes);
  return j;
}

void print_report(std::ostream& out, const domain::CycleReport& report) {
  for (const Counter& c : COUNTERS) out << c.name << ": " << report.*c.field << "\n";
  out << "rejection reasons:" << (report.rejection_reasons.empty() ? " none" : "") << "\n";
  for (const auto& [reason, count] : report.rejection_reasons)
    out << "  " << reason << ": " << count << "\n";
  out << "outcomes:" << (report.outcomes.empty() ? " none" : "") << "\n";
  for (const auto& o : report.outcomes) {
    out << "  " << o.candidate_id << "  " << o.status << "  score " << numbers::format_g(o.score)
        << "  " << o.title;
    if (!o.details.empty()) out << "  (" << o.details << ")";
    out << "\n";
  }
}

}  // namespace

int replay_command(const std::vector<std::string>& args, Io io) {
  if (asks_for_help(args)) {
    io.out << REPLAY_USAGE;
    return 0;
  }
  if (args.empty() || args[0].starts_with("--")) {
    io.err << "halvik-cli: the history file is required\n" << REPLAY_USAGE;
    return 2;
  }
  const std::filesystem::path history = args[0];
  auto options = parse_options(
      {args.begin() + 1, args.end()},
      {"--profile", "--mode", "--state", "--outbox", "--date", "--limit", "--at", "--gateway-log"},
      {"--json"}, io.err);
  if (!options) {
    io.err << REPLAY_USAGE;
    return 2;
  }
  for (const char* required : {"--mode", "--state", "--outbox"}) {
    if (!options->count(required)) {
      io.err << "halvik-cli: " << required << " is required\n" << REPLAY_USAGE;
      return 2;
    }
  }
  auto mode = domain::parse_run_mode(options->at("--mode"));
  if (!mode) {
    io.err << "halvik-cli: --mode must be notify, manual, approval or auto\n";
    return 2;
  }
  std::optional<time::DateTime> at;
  if (auto it = options->find("--at"); it != options->end()) {
    at = time::parse_iso(it->second);
    if (!at) {
      io.err << "halvik-cli: --at is not an ISO 8601 time: " << it->second << "\n";
      return 2;
    }
  }
  std::optional<std::int64_t> limit;
  if (auto it = options->find("--limit"); it != options->end()) {
    try {
      std::size_t used = 0;
      limit = std::stoll(it->second, &used);
      if (used != it->second.size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      io.err << "halvik-cli: --limit must be a whole number\n";
      return 2;
    }
  }
  std::optional<std::string> date;
  if (auto it = options->find("--date"); it != options->end()) date = it->second;

  const std::filesystem::path profile_path = options->count("--profile")
                                                 ? std::filesystem::path(options->at("--profile"))
                                                 : data_profile_path();
  domain::CycleReport report;
  try {
    config::AppConfig config = config::load_app_config(profile_path);
    application::Halvik engine(application::HalvikArgs{
        .profile = config.profile,
        .mode = *mode,
        .source = std::make_shared<adapters::JsonlReplaySource>(history, date, limit),
        .notifier = std::make_shared<adapters::JsonlOutboxNotifier>(options->at("--outbox")),
        .action_gateway =
            options->count("--gateway-log")
                ? std::make_shared<adapters::RecordingActionGateway>(options->at("--gateway-log"))
                : std::make_shared<adapters::DryRunActionGateway>(),
        .state_store = std::make_shared<adapters::JsonFileStateStore>(options->at("--state")),
    });
    report = engine.run_once(at);
  } catch (const std::exception& e) {
    io.err << "halvik-cli: " << describe_error(e) << "\n";
    return 1;
  }
  if (options->count("--json")) {
    io.out << json::dump_line(report_json(report)) << "\n";
  } else {
    print_report(io.out, report);
  }
  return 0;
}

}  // namespace halvik::cli
