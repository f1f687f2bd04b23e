#include "halvik/adapters/telegram/telegram_outbox_worker.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/system_clock.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"
#include "halvik/support/time.h"

namespace halvik::telegram {
namespace {

namespace fs = std::filesystem;
using json::Json;

bool is_pending(const Json& record) {
  auto it = record.find("delivery_status");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == "pending";
}

// A field as text; a missing or null field is empty rather than "None".
std::string field_text(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  return json::to_text(*it);
}

std::vector<std::string> delivered_chats(const Json& record) {
  std::vector<std::string> chats;
  auto it = record.find("delivered_chat_ids");
  if (it == record.end() || !it->is_array()) return chats;
  for (const Json& chat : *it) chats.push_back(json::to_text(chat));
  return chats;
}

std::int64_t attempts_of(const Json& record) {
  auto it = record.find("attempts");
  if (it == record.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

int count_pending(const std::vector<adapters::OutboxLine>& lines) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.record && is_pending(*line.record);
  }));
}

}  // namespace

TelegramOutboxWorker::TelegramOutboxWorker(fs::path path, config::TelegramSettings settings,
                                           std::shared_ptr<TelegramClient> client,
                                           std::shared_ptr<const ports::Clock> clock)
    : path_(std::move(path)),
      settings_(std::move(settings)),
      client_(std::move(client)),
      clock_(clock ? std::move(clock) : adapters::system_clock()) {
  if (!client_)
    client_ = std::make_shared<TelegramApiClient>(settings_.bot_token, settings_.timeout_seconds);
}

TelegramDeliveryReport TelegramOutboxWorker::flush(int limit) {
  // Held across the network calls too: an append must not fall between the read below and
  // a rewrite, or the rewrite would drop it.
  std::lock_guard lock(adapters::OUTBOX_FILE_LOCK);
  adapters::prune_outbox(path_, adapters::OUTBOX_RETENTION_DAYS, clock_->now());

  TelegramDeliveryReport report;
  // With no chat configured nothing could receive a record, so none may become delivered.
  if (!settings_.enabled || settings_.chat_ids.empty() || limit <= 0 || !fs::exists(path_)) {
    report.pending_items = adapters::count_pending_records(path_);
    return report;
  }

  std::vector<adapters::OutboxLine> lines = adapters::read_outbox(path_);
  int handled = 0;
  for (adapters::OutboxLine& line : lines) {
    if (!line.record || !is_pending(*line.record)) continue;
    if (handled >= limit) break;
    ++handled;
    Json& record = *line.record;

    const std::string message = text::trim(field_text(record, "message"));
    if (message.empty()) {
      record["delivery_status"] = "invalid";
      record["last_error"] = std::string(EMPTY_NOTIFICATION_ERROR);
      adapters::write_outbox(path_, lines);
      continue;
    }
    std::vector<std::string> delivered = delivered_chats(record);
    const std::string photo_text = text::trim(field_text(record, "photo_path"));

    std::optional<Json> before_delivered;
    try {
      for (const std::string& chat : settings_.chat_ids) {
        if (std::find(delivered.begin(), delivered.end(), chat) != delivered.end()) continue;
        send(chat, message, photo_text);
        delivered.push_back(chat);
        record["delivered_chat_ids"] = delivered;
        ++report.sent_messages;
        // At once, so that a crash before the next send cannot repeat this one.
        adapters::write_outbox(path_, lines);
      }
      before_delivered = record;
      record["delivery_status"] = "delivered";
      record["delivered_at"] = time::format_iso(clock_->now(), time::Precision::SECONDS);
      record.erase("last_error");
      adapters::write_outbox(path_, lines);
      ++report.delivered_items;
    } catch (const std::exception& e) {
      // The record stays pending with the chats that have it; it is tried first next time.
      if (before_delivered) record = std::move(*before_delivered);
      record["attempts"] = attempts_of(record) + 1;
      report.error = describe_error(e);
      record["last_error"] = report.error;
      adapters::write_outbox(path_, lines);
      break;
    }
  }
  report.pending_items = count_pending(lines);
  return report;
}

void TelegramOutboxWorker::send(const std::string& chat_id, const std::string& message,
                                const std::string& photo_text) {
  if (!photo_text.empty() && client_->offers_photo()) {
    const fs::path photo = files::path_from_utf8(photo_text);
    std::error_code ignored;
    // A picture pruned since the record was written: the text alone still goes.
    if (fs::is_regular_file(photo, ignored)) {
      client_->send_photo(chat_id, photo, message);
      return;
    }
  }
  client_->send_message(chat_id, message);
}

}  // namespace halvik::telegram
