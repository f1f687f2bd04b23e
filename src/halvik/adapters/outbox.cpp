#include "halvik/adapters/outbox.h"

#include <atomic>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "halvik/adapters/store_files.h"
#include "halvik/adapters/system_clock.h"
#include "halvik/support/crypto.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"

namespace halvik::adapters {
namespace fs = std::filesystem;
using json::Json;
using time::DateTime;

std::recursive_mutex OUTBOX_FILE_LOCK;

namespace {

// Counts the rewrites of outbox files in this process. A rewrite may hand the new file the
// identity the old one freed, so the publishers' indexes do not rely on the identity alone.
std::atomic<std::uint64_t> rewrite_generation{0};

constexpr double SECONDS_PER_DAY = 86400.0;

DateTime with_local_offset(const DateTime& t) {
  return t.aware() ? t : time::assume_local(t);
}

std::optional<Json> parse_record(const std::string& line) {
  try {
    Json value = json::parse(line, /*allow_bom=*/false);
    if (value.is_object()) return value;
  } catch (const std::invalid_argument&) {
  }
  return std::nullopt;
}

// The record's identifier, when the line is a record that has one.
std::optional<std::string> notification_id_of(std::string_view line) {
  std::optional<Json> record = parse_record(std::string(line));
  if (!record) return std::nullopt;
  auto it = record->find("notification_id");
  if (it == record->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A record line that is older than the cutoff; damaged lines and unreadable times are not.
bool created_before(const std::string& line, double cutoff_epoch_seconds) {
  std::optional<Json> record = parse_record(line);
  if (!record) return false;
  auto it = record->find("created_at");
  if (it == record->end() || !it->is_string()) return false;
  std::optional<DateTime> created = time::parse_iso(it->get_ref<const std::string&>());
  // A time without an offset is read as UTC, which epoch_seconds does.
  return created && created->epoch_seconds() < cutoff_epoch_seconds;
}

}  // namespace

Json outbox_record_content(const domain::Notification& notification) {
  const domain::Candidate& card = notification.candidate;
  const domain::Evaluation& evaluation = notification.evaluation;
  Json action_result = nullptr;
  if (const auto& result = notification.action_result) {
    action_result = Json::object();
    action_result["success"] = result->success;
    action_result["status"] = result->status;
    action_result["details"] = result->details;
    action_result["screenshot_path"] = result->screenshot_path;
    action_result["message_text"] = result->message_text;
  }
  Json content = Json::object();
  content["schema_version"] = OUTBOX_SCHEMA_VERSION;
  content["kind"] = notification.kind;
  content["candidate_id"] = card.candidate_id;
  content["source"] = card.source;
  content["title"] = card.title;
  content["person_name"] = card.person_name;
  content["city"] = card.city;
  content["location"] = card.location;
  content["url"] = card.url;
  content["price_minimum"] = card.price.minimum;
  content["price_average"] = card.price.average();
  content["price_maximum"] = card.price.maximum;
  content["price_kind"] = std::string(domain::to_string(card.price.kind));
  content["score"] = evaluation.score;
  content["reasons"] = evaluation.reasons;
  content["rejection_reasons"] = evaluation.rejection_reasons;
  content["message"] = notification.message;
  content["photo_path"] = notification.photo_path;
  content["action_result"] = std::move(action_result);
  return content;
}

std::string outbox_notification_id(const Json& content) {
  return crypto::sha256_hex(json::dump_hashing(content));
}

Json outbox_record(const domain::Notification& notification, const DateTime& created_at) {
  Json content = outbox_record_content(notification);
  Json record = Json::object();
  record["notification_id"] = outbox_notification_id(content);
  record["created_at"] = time::format_iso(with_local_offset(created_at), time::Precision::SECONDS);
  record["delivery_status"] = "pending";
  for (auto it = content.begin(); it != content.end(); ++it) record[it.key()] = it.value();
  return record;
}

JsonlOutboxNotifier::JsonlOutboxNotifier(fs::path path, std::shared_ptr<const ports::Clock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : system_clock()) {}

void JsonlOutboxNotifier::publish(const domain::Notification& notification) {
  publish_at(notification, clock_->now());
}

void JsonlOutboxNotifier::publish_at(const domain::Notification& notification,
                                     const DateTime& now_given) {
  const DateTime now = with_local_offset(now_given);
  const Json record = outbox_record(notification, now);
  const std::string& id = record.at("notification_id").get_ref<const std::string&>();
  const std::string line = json::dump_line(record);
  // A card text that is not UTF-8 would give a line no reader accepts: the record would be
  // queued yet never delivered nor recognised as a duplicate.
  if (!text::is_valid_utf8(line))
    throw ValueError("Notification contains text that is not valid UTF-8");

  std::lock_guard lock(OUTBOX_FILE_LOCK);
  const int day = (now.year * 100 + now.month) * 100 + now.day;
  if (last_prune_day_ != day) {
    prune_outbox(path_, OUTBOX_RETENTION_DAYS, now);
    last_prune_day_ = day;
  }

  const std::optional<std::string> unfinished = refresh_index();
  if (index_.ids.contains(id)) return;
  if (unfinished && !unfinished->empty() && notification_id_of(*unfinished) == id) return;
  if (path_.has_parent_path()) files::create_private_directories(path_.parent_path());
  std::string bytes;
  // A last line cut short by a crash has no line end; without one here this record would
  // be glued to the damaged fragment and lost with it.
  if (unfinished && !unfinished->empty()) bytes += files::LINE_TERMINATOR;
  bytes += line;
  bytes += files::LINE_TERMINATOR;
  files::append_file_synced(path_, bytes);
  // The index takes in its own line as written, so the next publish does not read it back and
  // parse it again; a file the index did not know yet is read at the next refresh.
  if (index_.identity && (!unfinished || unfinished->empty())) {
    index_.consumed += bytes.size();
    index_.last_line = line;
    index_.last_line += files::LINE_TERMINATOR;
    index_.ids.insert(id);
  }
}

std::optional<std::string> JsonlOutboxNotifier::refresh_index() {
  IdentifierIndex& index = index_;
  const std::uint64_t resume = index.consumed - index.last_line.size();
  std::optional<files::FileTail> tail = files::read_file_from(path_, resume);
  if (!tail) {
    index = {};
    return std::nullopt;
  }
  const bool appended = index.identity == tail->identity &&
                        index.generation == rewrite_generation &&
                        tail->bytes.starts_with(index.last_line);
  if (!appended) {
    index = {};
    if (resume != 0) tail = files::read_file_from(path_, 0);
    if (!tail) return std::nullopt;
  }
  index.identity = tail->identity;
  index.generation = rewrite_generation;
  std::string_view rest(tail->bytes);
  rest.remove_prefix(index.last_line.size());
  // A byte-order mark counts only at the very start of the file.
  if (index.consumed == 0 && rest.starts_with("\xEF\xBB\xBF")) {
    rest.remove_prefix(3);
    index.consumed = 3;
  }
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    std::string_view line = rest.substr(0, end);
    index.last_line.assign(rest.substr(0, end + 1));
    index.consumed += end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::optional<std::string> id = notification_id_of(line)) index.ids.insert(std::move(*id));
    rest.remove_prefix(end + 1);
  }
  return std::string(rest);
}

int prune_outbox(const fs::path& path, int retention_days, const std::optional<DateTime>& now) {
  std::error_code ec;
  if (retention_days < 1 || !fs::is_regular_file(path, ec)) return 0;
  const DateTime reference = with_local_offset(now ? *now : time::now_local());
  const double cutoff = reference.epoch_seconds() - retention_days * SECONDS_PER_DAY;

  std::lock_guard lock(OUTBOX_FILE_LOCK);
  // Every rewrite of this file runs under the lock, so a temporary sibling seen now is a
  // leftover of a process killed inside a rewrite.
  remove_stale_temporaries(path);
  std::string bytes;
  try {
    bytes = files::read_file(path);
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<std::string> kept;
  int removed = 0;
  for (std::string& line : text::split_lines(bytes)) {
    if (created_before(line, cutoff))
      ++removed;
    else
      kept.push_back(std::move(line));
  }
  if (removed == 0) return 0;
  ++rewrite_generation;
  if (kept.empty())
    fs::remove(path);
  else
    files::write_file_atomic(path, files::join_lines(kept));
  return removed;
}

std::vector<OutboxLine> read_outbox(const fs::path& path) {
  std::vector<OutboxLine> lines;
  const std::optional<std::string> bytes = files::read_file_if_exists(path);
  if (!bytes) return lines;
  for (std::string& text : text::split_lines(*bytes)) {
    std::optional<Json> record = parse_record(text);
    lines.push_back({std::move(record), std::move(text)});
  }
  return lines;
}

std::vector<Json> read_outbox_records(const fs::path& path) {
  std::vector<Json> records;
  for (OutboxLine& line : read_outbox(path))
    if (line.record) records.push_back(std::move(*line.record));
  return records;
}

int count_pending_records(const fs::path& path) {
  int pending = 0;
  for (const Json& record : read_outbox_records(path)) {
    auto it = record.find("delivery_status");
    if (it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "pending")
      ++pending;
  }
  return pending;
}

void write_outbox(const fs::path& path, const std::vector<OutboxLine>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const OutboxLine& line : lines) {
    if (!line.record) {
      texts.push_back(line.text);
      continue;
    }
    try {
      texts.push_back(json::dump_line_checked(*line.record));
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("Outbox record holds a value that cannot be written");
    }
  }
  if (path.has_parent_path()) files::create_private_directories(path.parent_path());
  ++rewrite_generation;
  files::write_file_atomic(path, files::join_lines(texts));
}

}  // namespace halvik::adapters
