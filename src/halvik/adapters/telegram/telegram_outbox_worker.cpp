#include "halvik/adapters/telegram/telegram_outbox_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/system_clock.h"
#include "halvik/application/approval_token.h"
#include "halvik/application/approvals.h"
#include "halvik/application/intents.h"
#include "halvik/support/crypto.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"
#include "halvik/support/time.h"

namespace halvik::telegram {
namespace {

namespace fs = std::filesystem;
using json::Json;

// One flush at a time in the process: two would send the same record twice.
std::mutex DELIVERY_LOCK;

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

std::int64_t whole_number(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

int count_pending(const std::vector<adapters::OutboxLine>& lines) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.record && is_pending(*line.record);
  }));
}

// What names a record across rewrites and restarts: its identifier, or for a foreign record
// without one the digest of its line as read.
std::string record_key(const adapters::OutboxLine& line) {
  auto it = line.record->find("notification_id");
  if (it != line.record->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    return it->get<std::string>();
  return "line:" + crypto::sha256_hex(line.text);
}

// ---- The journal of sends ----

struct JournalEntry {
  std::string record;
  std::string chat_id;
  std::int64_t message_id = 0;
  bool photo = false;
};

// The message a chat got for a record, kept in the record for later edits.
void note_message(Json& record, const std::string& chat_id, std::int64_t message_id, bool photo) {
  if (message_id == 0) return;
  Json& messages = record["delivered_messages"];
  if (!messages.is_object()) messages = Json::object();
  messages[chat_id] = Json::object({{"message_id", message_id}, {"photo", photo}});
}

void note_delivered(Json& record, const JournalEntry& entry) {
  std::vector<std::string> chats = delivered_chats(record);
  if (std::find(chats.begin(), chats.end(), entry.chat_id) == chats.end()) {
    chats.push_back(entry.chat_id);
    record["delivered_chat_ids"] = chats;
  }
  note_message(record, entry.chat_id, entry.message_id, entry.photo);
}

void append_journal(const fs::path& outbox, const JournalEntry& entry) {
  Json line = Json::object({{"record", entry.record},
                            {"chat_id", entry.chat_id},
                            {"message_id", entry.message_id},
                            {"photo", entry.photo}});
  files::append_file_synced(delivery_journal_path(outbox), json::dump_line(line) + "\n");
}

// Every complete entry; a last line cut short by a kill is no entry (its send did not return
// before the kill, or its record could not be marked in any case).
std::vector<JournalEntry> read_journal(const fs::path& outbox) {
  std::vector<JournalEntry> entries;
  const std::optional<std::string> bytes =
      files::read_file_if_exists(delivery_journal_path(outbox));
  if (!bytes) return entries;
  for (const std::string& line : text::split_lines(*bytes)) {
    try {
      const Json value = json::parse(line, false);
      if (!value.is_object()) continue;
      entries.push_back(
          {value.at("record").get<std::string>(), value.at("chat_id").get<std::string>(),
           value.at("message_id").get<std::int64_t>(), value.at("photo").get<bool>()});
    } catch (const std::exception&) {
    }
  }
  return entries;
}

// Takes in what a delivery killed before its rewrite left in the journal. Under the file lock.
void recover_journal(const fs::path& outbox) {
  std::error_code ec;
  const fs::path journal = delivery_journal_path(outbox);
  if (!fs::exists(journal, ec)) return;
  const std::vector<JournalEntry> entries = read_journal(outbox);
  if (!entries.empty() && fs::exists(outbox, ec)) {
    std::vector<adapters::OutboxLine> lines = adapters::read_outbox(outbox);
    std::unordered_map<std::string, std::vector<const JournalEntry*>> by_record;
    for (const JournalEntry& e : entries) by_record[e.record].push_back(&e);
    bool changed = false;
    for (adapters::OutboxLine& line : lines) {
      if (!line.record) continue;
      auto it = by_record.find(record_key(line));
      if (it == by_record.end()) continue;
      for (const JournalEntry* e : it->second) note_delivered(*line.record, *e);
      changed = true;
    }
    if (changed) adapters::write_outbox(outbox, lines);
  }
  fs::remove(journal);
}

// ---- What Telegram's refusals mean for a record ----

enum class Verdict {
  TEMPORARY,        // network, time-out, 5xx, a wrong token: retried by the next flush
  RATE_LIMITED,     // 429: wait as told, send again
  REFUSED,          // 400 or 403 about this record: three in a row fail it
  PICTURE_REFUSED,  // the picture only: the text goes instead
  BUTTONS_REFUSED,  // the buttons only: the message goes without them
  NOT_MODIFIED,     // an edit that changes nothing: done
};

Verdict verdict_of(const std::exception& failure) {
  const auto* refusal = dynamic_cast<const TelegramDeliveryError*>(&failure);
  if (refusal == nullptr) return Verdict::TEMPORARY;
  const int code = refusal->error_code();
  if (code == 429) return Verdict::RATE_LIMITED;
  if (code == 403) return Verdict::REFUSED;
  if (code != 400) return Verdict::TEMPORARY;
  const std::string said = text::lower(refusal->description());
  auto says = [&](std::string_view words) { return said.find(words) != std::string::npos; };
  if (says("message is not modified")) return Verdict::NOT_MODIFIED;
  if (says("photo_") || says("image_process_failed") || says("wrong file") ||
      says("failed to get http url content") || says("wrong type of the web page content") ||
      says("file must be non-empty"))
    return Verdict::PICTURE_REFUSED;
  if (says("button") || says("reply markup") || says("reply_markup"))
    return Verdict::BUTTONS_REFUSED;
  return Verdict::REFUSED;
}

// Telegram will not take this record as it is, however often it is sent.
bool refused_for_good(Verdict verdict) {
  return verdict == Verdict::REFUSED || verdict == Verdict::PICTURE_REFUSED ||
         verdict == Verdict::BUTTONS_REFUSED;
}

// The kind of a refusal, to tell three of the same kind from three different ones.
std::string refusal_kind(const std::exception& failure) {
  const auto& refusal = dynamic_cast<const TelegramDeliveryError&>(failure);
  return std::to_string(refusal.error_code()) + " " + refusal.description();
}

// ---- Buttons and results ----

bool is_link(const std::string& url) {
  const std::string lowered = text::lower(url);
  return lowered.starts_with("https://") || lowered.starts_with("http://");
}

bool offers_choice(const Json& record) {
  const std::string kind = field_text(record, "kind");
  if (kind == "qualified" || kind == "approval_required") return true;
  if (kind != "action_result") return false;
  auto result = record.find("action_result");
  return result != record.end() && result->is_object() &&
         field_text(*result, "status") == "prepared";
}

InlineKeyboard link_only(const std::string& url) {
  if (!is_link(url)) return {};
  return {{InlineButton{.text = "Открыть заказ", .url = url}}};
}

// A card's message as it went to one chat.
struct CardMessage {
  std::int64_t message_id = 0;
  bool photo = false;
  std::string text;
  Json record;
};

std::optional<CardMessage> card_message_in(const Json& record, const std::string& chat_id) {
  auto messages = record.find("delivered_messages");
  if (messages == record.end() || !messages->is_object()) return std::nullopt;
  auto entry = messages->find(chat_id);
  if (entry == messages->end() || !entry->is_object()) return std::nullopt;
  const std::int64_t id = whole_number(*entry, "message_id");
  if (id == 0) return std::nullopt;
  auto photo = entry->find("photo");
  return CardMessage{.message_id = id,
                     .photo = photo != entry->end() && photo->is_boolean() && photo->get<bool>(),
                     .text = text::trim(field_text(record, "message")),
                     .record = record};
}

bool press_succeeded(const Json& record) {
  auto result = record.find("action_result");
  if (result == record.end() || !result->is_object()) return false;
  auto success = result->find("success");
  return success != result->end() && success->is_boolean() && success->get<bool>();
}

bool press_leaves_card_pressable(const Json& record) {
  if (press_succeeded(record)) return false;
  auto result = record.find("action_result");
  const std::string status =
      result == record.end() || !result->is_object() ? "" : field_text(*result, "status");
  return application::leaves_card_pressable(domain::ActionResult(false, status));
}

std::string clock_time(const std::string& stamp) {
  const std::optional<time::DateTime> t = time::parse_iso(stamp);
  if (!t) return {};
  return numbers::zero_padded(t->hour, 2) + ":" + numbers::zero_padded(t->minute, 2);
}

// Why a press did not lead to a response, as the tutor reads it.
std::string failure_reason(const Json& result) {
  const std::string status = field_text(result, "status");
  if (status == "outside_working_hours") return "вне рабочего времени";
  if (status == "not_found") return "карточки уже нет в очереди";
  if (status == "monitoring_stopped") return "мониторинг остановлен";
  const std::string details = text::trim(field_text(result, "details"));
  return details.empty() ? status : details;
}

// The card's text with the result as its last line, within Telegram's limit.
std::string with_result(const std::string& card_text, const std::string& line, bool caption) {
  const std::size_t limit = caption ? TELEGRAM_CAPTION_LIMIT : TELEGRAM_TEXT_LIMIT;
  const std::string tail = "\n\n" + line;
  const std::size_t room = limit > text::utf16_length(tail) ? limit - text::utf16_length(tail) : 0;
  return text::cut_utf16(card_text, room) + tail;
}

}  // namespace

DeliveryTiming DeliveryTiming::real() {
  return DeliveryTiming{
      .monotonic =
          [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
          },
      .wait =
          [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return false;
          },
  };
}

fs::path delivery_journal_path(const fs::path& outbox) {
  fs::path journal = outbox;
  journal += ".sent";
  return journal;
}

InlineKeyboard record_keyboard(const Json& record, bool card_buttons) {
  if (!card_buttons) return {};
  const std::string url = text::trim(field_text(record, "url"));
  InlineKeyboard keyboard = link_only(url);
  const std::string candidate = field_text(record, "candidate_id");
  if (!offers_choice(record) || candidate.empty()) return keyboard;
  const std::string token = application::approval_token(candidate);
  keyboard.insert(
      keyboard.begin(),
      {InlineButton{.text = "Откликнуться",
                    .callback_data = std::string(application::APPROVE_BUTTON_PREFIX) + token},
       InlineButton{.text = "Пропустить",
                    .callback_data = std::string(application::REJECT_BUTTON_PREFIX) + token}});
  return keyboard;
}

std::string press_result_line(const Json& record) {
  const std::string at = clock_time(field_text(record, "created_at"));
  const std::string when = at.empty() ? "" : " " + at;
  auto result = record.find("action_result");
  if (result == record.end() || !result->is_object()) return "⚠ Не удалось: нет результата";
  const std::string status = field_text(*result, "status");
  if (press_succeeded(record)) {
    if (status == "rejected") return "⏭ Пропущено" + when;
    return "✅ Отклик отправлен" + when;
  }
  // Neither is a failure the tutor can mend by pressing again.
  if (status == "already_sent") return "✅ Уже отправлено";
  if (status == application::UNCONFIRMED_STATUS)
    return "⚠ " + std::string(application::UNCONFIRMED_STATUS_TEXT);
  return "⚠ Не удалось: " + failure_reason(*result);
}

TelegramOutboxWorker::TelegramOutboxWorker(fs::path path, config::TelegramSettings settings,
                                           std::shared_ptr<TelegramClient> client,
                                           std::shared_ptr<const ports::Clock> clock,
                                           DeliveryTiming timing)
    : path_(std::move(path)),
      settings_(std::move(settings)),
      client_(std::move(client)),
      clock_(clock ? std::move(clock) : adapters::system_clock()),
      timing_(std::move(timing)) {
  if (!timing_.monotonic || !timing_.wait) timing_ = DeliveryTiming::real();
  if (!client_) {
    client_ = make_api_client(settings_);
    own_client_ = true;
  }
}

void TelegramOutboxWorker::set_settings(config::TelegramSettings settings) {
  const bool route_changed = settings.bot_token != settings_.bot_token ||
                             settings.timeout_seconds != settings_.timeout_seconds ||
                             settings.api_base_url != settings_.api_base_url ||
                             settings.proxy_url != settings_.proxy_url;
  settings_ = std::move(settings);
  if (own_client_ && route_changed) client_ = make_api_client(settings_);
}

// One flush: the records it took from the file, what it did to them, and the journal.
class TelegramOutboxWorker::Pass {
 public:
  Pass(TelegramOutboxWorker& worker, TelegramDeliveryReport& report)
      : w_(worker), report_(report), last_checkpoint_(worker.timing_.monotonic()) {}

  struct Item {
    std::string key;
    Json record;
  };

  // Reads the file under the lock and takes up to `limit` pending records.
  std::vector<Item> take(int limit) {
    std::vector<Item> items;
    std::unordered_set<std::string> wanted_cards;
    std::lock_guard file(adapters::OUTBOX_FILE_LOCK);
    std::vector<adapters::OutboxLine> lines = adapters::read_outbox(w_.path_);
    std::unordered_set<std::string> taken;
    for (adapters::OutboxLine& line : lines) {
      if (!line.record || !is_pending(*line.record)) continue;
      if (static_cast<int>(items.size()) >= limit) break;
      std::string key = record_key(line);
      // An identical line is the same record: it is marked with the first.
      if (!taken.insert(key).second) continue;
      if (field_text(*line.record, "kind") == "approval_result")
        wanted_cards.insert(field_text(*line.record, "candidate_id"));
      items.push_back({std::move(key), *line.record});
    }
    // The card messages a result may be written into: the newest that offered a choice.
    for (const adapters::OutboxLine& line : lines)
      if (line.record && offers_choice(*line.record)) {
        const std::string candidate = field_text(*line.record, "candidate_id");
        if (wanted_cards.contains(candidate)) cards_[candidate] = *line.record;
      }
    return items;
  }

  // Delivers one record; false when the flush ends with it.
  bool deliver(Item& item) {
    Json& record = item.record;
    const std::string message = text::trim(field_text(record, "message"));
    if (message.empty()) {
      record["delivery_status"] = "invalid";
      record["last_error"] = std::string(EMPTY_NOTIFICATION_ERROR);
      changed(item);
      return true;
    }
    const bool result = field_text(record, "kind") == "approval_result";
    try {
      for (const std::string& chat : w_.settings_.chat_ids) {
        const std::vector<std::string> have = delivered_chats(record);
        if (std::find(have.begin(), have.end(), chat) != have.end()) continue;
        const std::optional<JournalEntry> sent =
            result ? write_result(item, chat, message) : send_card(item, chat, message);
        if (!sent) {
          changed(item);
          return false;  // stopping: the record waits with the chats it has
        }
        append_journal(w_.path_, *sent);
        note_delivered(record, *sent);
        ++report_.sent_messages;
        changed(item);
        if (!result && offers_choice(record)) cards_[field_text(record, "candidate_id")] = record;
      }
      record["delivery_status"] = "delivered";
      record["delivered_at"] = time::format_iso(w_.clock_->now(), time::Precision::SECONDS);
      record.erase("last_error");
      record.erase("refusal");
      record.erase("refusals");
      changed(item);
      ++report_.delivered_items;
      return true;
    } catch (const std::exception& e) {
      return failed(item, e);
    }
  }

  // Writes the progress into the outbox when it is time; every record at `final`.
  void checkpoint(bool final) {
    if (!final && w_.timing_.monotonic() - last_checkpoint_ < CHECKPOINT_SECONDS) return;
    std::lock_guard file(adapters::OUTBOX_FILE_LOCK);
    std::vector<adapters::OutboxLine> lines = adapters::read_outbox(w_.path_);
    if (!updates_.empty()) {
      bool touched = false;
      for (adapters::OutboxLine& line : lines) {
        if (!line.record) continue;
        auto it = updates_.find(record_key(line));
        if (it == updates_.end()) continue;
        *line.record = it->second;
        touched = true;
      }
      if (touched) adapters::write_outbox(w_.path_, lines);
      updates_.clear();
    }
    std::error_code ignored;
    fs::remove(delivery_journal_path(w_.path_), ignored);
    last_checkpoint_ = w_.timing_.monotonic();
    report_.pending_items = count_pending(lines);
  }

 private:
  void changed(const Item& item) { updates_[item.key] = item.record; }

  // Waits for the chat's pace; false when the worker is stopping.
  bool paced(const std::string& chat) {
    const double interval = w_.client_->message_interval_seconds();
    auto last = w_.last_message_at_.find(chat);
    if (interval <= 0 || last == w_.last_message_at_.end()) return true;
    const double wait = last->second + interval - w_.timing_.monotonic();
    return wait <= 0 || !w_.timing_.wait(wait);
  }

  // Runs one call to the chat at its pace, waiting out Telegram's "retry after" and calling
  // again; false when the worker is stopping. Other failures are raised.
  template <typename Call>
  bool call(const std::string& chat, Call&& send) {
    for (int rate_limited = 0;; ++rate_limited) {
      if (!paced(chat)) return false;
      try {
        send();
        w_.last_message_at_[chat] = w_.timing_.monotonic();
        return true;
      } catch (const TelegramDeliveryError& e) {
        const double now = w_.timing_.monotonic();
        w_.last_message_at_[chat] = now;
        if (e.error_code() != 429) throw;
        const double after = std::max(e.retry_after().value_or(1.0), 0.0);
        if (after > LONGEST_RATE_WAIT_SECONDS || rate_limited >= 5) {
          w_.quiet_until_ = now + after;
          w_.quiet_error_ = describe_error(e);
          throw;
        }
        if (w_.timing_.wait(after)) return false;
      }
    }
  }

  // A card (or any record but a result) as a new message, with its buttons.
  std::optional<JournalEntry> send_card(const Item& item, const std::string& chat,
                                        const std::string& message) {
    InlineKeyboard keyboard = record_keyboard(item.record, w_.settings_.card_buttons);
    std::optional<fs::path> photo = picture_of(item.record);
    for (;;) {
      std::int64_t id = 0;
      try {
        const bool sent = call(chat, [&] {
          id = photo ? w_.client_->send_photo_with_buttons(chat, *photo, message, keyboard)
                     : w_.client_->send_message_with_buttons(chat, message, keyboard);
        });
        if (!sent) return std::nullopt;
        return JournalEntry{item.key, chat, id, photo.has_value()};
      } catch (const fs::filesystem_error&) {
        // The picture went away after it was found: the text still goes.
        if (!photo) throw;
        photo.reset();
      } catch (const std::exception& e) {
        const Verdict verdict = verdict_of(e);
        if (verdict == Verdict::PICTURE_REFUSED && photo)
          photo.reset();
        else if (verdict == Verdict::BUTTONS_REFUSED && !keyboard.empty())
          keyboard.clear();
        else
          throw;
      }
    }
  }

  // A press's result, written into the card's own message; as a new message when the card's
  // message is not known or cannot be edited.
  std::optional<JournalEntry> write_result(const Item& item, const std::string& chat,
                                           const std::string& message) {
    auto card = cards_.find(field_text(item.record, "candidate_id"));
    std::optional<CardMessage> target;
    if (card != cards_.end() && w_.client_->offers_edits())
      target = card_message_in(card->second, chat);
    if (!target) return plain(item, chat, message);

    // A press that failed in a way the tutor can mend leaves the card queued, so its buttons
    // stay to be pressed again.
    const InlineKeyboard keyboard = press_leaves_card_pressable(item.record)
                                        ? record_keyboard(target->record, true)
                                        : link_only(text::trim(field_text(target->record, "url")));
    const std::string text =
        with_result(target->text, press_result_line(item.record), target->photo);
    try {
      if (!call(chat, [&] {
            try {
              w_.client_->edit_message(chat, target->message_id, target->photo, text, keyboard);
            } catch (const std::exception& e) {
              if (verdict_of(e) != Verdict::NOT_MODIFIED) throw;
            }
          }))
        return std::nullopt;
      return JournalEntry{item.key, chat, target->message_id, target->photo};
    } catch (const std::exception& e) {
      if (!refused_for_good(verdict_of(e))) throw;
    }
    // The card's text cannot be edited (deleted, too old): its buttons go, the result follows.
    try {
      if (!call(chat, [&] { w_.client_->edit_buttons(chat, target->message_id, keyboard); }))
        return std::nullopt;
    } catch (const std::exception& e) {
      if (!refused_for_good(verdict_of(e))) throw;
    }
    return plain(item, chat, message);
  }

  std::optional<JournalEntry> plain(const Item& item, const std::string& chat,
                                    const std::string& message) {
    std::int64_t id = 0;
    if (!call(chat, [&] { id = w_.client_->send_message_with_buttons(chat, message, {}); }))
      return std::nullopt;
    return JournalEntry{item.key, chat, id, false};
  }

  std::optional<fs::path> picture_of(const Json& record) const {
    const std::string text = text::trim(field_text(record, "photo_path"));
    if (text.empty() || !w_.client_->offers_photo()) return std::nullopt;
    const fs::path photo = files::path_from_utf8(text);
    std::error_code ignored;
    // A picture pruned since the record was written: the text alone still goes.
    if (!fs::is_regular_file(photo, ignored)) return std::nullopt;
    return photo;
  }

  // A failed send: the record stays pending, is tried first next time and stops this flush;
  // one refused for good the third time in a row is failed and the flush goes on.
  bool failed(Item& item, const std::exception& e) {
    Json& record = item.record;
    const std::string error = describe_error(e);
    record["attempts"] = whole_number(record, "attempts") + 1;
    record["last_error"] = error;
    if (refused_for_good(verdict_of(e))) {
      const std::string kind = refusal_kind(e);
      const std::int64_t refusals =
          field_text(record, "refusal") == kind ? whole_number(record, "refusals") + 1 : 1;
      record["refusal"] = kind;
      record["refusals"] = refusals;
      if (refusals >= REFUSALS_BEFORE_FAILED) {
        record["delivery_status"] = std::string(FAILED_STATUS);
        changed(item);
        return true;
      }
    } else {
      record.erase("refusal");
      record.erase("refusals");
    }
    report_.error = error;
    changed(item);
    return false;
  }

  TelegramOutboxWorker& w_;
  TelegramDeliveryReport& report_;
  double last_checkpoint_;
  std::unordered_map<std::string, Json> updates_;
  // candidate_id -> the newest record of that card that offered a choice
  std::unordered_map<std::string, Json> cards_;
};

TelegramDeliveryReport TelegramOutboxWorker::flush(int limit) {
  std::lock_guard delivery(DELIVERY_LOCK);
  return run(limit);
}

std::optional<TelegramDeliveryReport> TelegramOutboxWorker::flush_if_idle(int limit) {
  std::unique_lock delivery(DELIVERY_LOCK, std::try_to_lock);
  if (!delivery.owns_lock()) return std::nullopt;
  return run(limit);
}

TelegramDeliveryReport TelegramOutboxWorker::run(int limit) {
  TelegramDeliveryReport report;
  {
    std::lock_guard file(adapters::OUTBOX_FILE_LOCK);
    recover_journal(path_);
    adapters::prune_outbox(path_, adapters::OUTBOX_RETENTION_DAYS, clock_->now());
    // With no chat configured nothing could receive a record, so none may become delivered.
    const bool quiet = quiet_until_ && timing_.monotonic() < *quiet_until_;
    if (!settings_.enabled || settings_.chat_ids.empty() || limit <= 0 || quiet ||
        !fs::exists(path_)) {
      report.pending_items = adapters::count_pending_records(path_);
      if (quiet && settings_.enabled) report.error = quiet_error_;
      return report;
    }
  }
  quiet_until_.reset();

  Pass pass(*this, report);
  std::vector<Pass::Item> items = pass.take(limit);
  // A failure to rewrite leaves the flush; what was sent is in the journal, and the next
  // flush takes it in before anything else.
  for (Pass::Item& item : items) {
    if (!pass.deliver(item)) break;
    pass.checkpoint(false);
  }
  pass.checkpoint(true);
  return report;
}

}  // namespace halvik::telegram
