/*
 * Turns card history entries into Russian wording and a semicolon-separated table. For each entry
 * write_card_history_csv formats the values with small helpers, passes every one through cell for
 * escaping, and writes them in the order of the header. The header and the row are two separate
 * arrays matched only by position, so a column must be added, moved or removed in both.
 */
#include "halvik/adapters/stores/card_history_texts.h"

#include <ostream>
#include <utility>

#include "halvik/application/runtime_control.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"

namespace halvik::stores {
namespace outcome = ports::card_outcome;

namespace {

// Searched from the top by card_outcome_label; an outcome without a row here is shown under its
// raw name.
constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
    {outcome::FORWARDED, "отправлена в Telegram"},
    {outcome::SKIPPED, "пропущена"},
    {outcome::HELD, "отложена"},
    {outcome::AWAITING_APPROVAL, "ожидает подтверждения"},
    {outcome::SUITABLE, "подходит для отклика"},
    {outcome::PREPARED, "отклик подготовлен, не отправлен"},
    {outcome::ANSWERED, "отклик отправлен"},
    {outcome::APPROVED, "отклик отправлен после подтверждения"},
    {outcome::REJECTED, "отклонена вручную"},
    {outcome::FAILED, "действие не выполнено"},
    {outcome::UNCONFIRMED, "отклик мог быть отправлен"},
    {outcome::ALREADY_PROCESSED, "уже обработана ранее"},
};

// Padding gives a fixed width, such as 2024-03-05 07:04:09, so the text form sorts by time. No
// offset is written.
std::string stamp(const time::DateTime& t) {
  return numbers::zero_padded(t.year, 4) + "-" + numbers::zero_padded(t.month, 2) + "-" +
         numbers::zero_padded(t.day, 2) + " " + numbers::zero_padded(t.hour, 2) + ":" +
         numbers::zero_padded(t.minute, 2) + ":" + numbers::zero_padded(t.second, 2);
}

// A number formatted as 4.5 becomes 4,5; the comma needs no quoting because fields are separated
// by semicolons.
std::string decimal(double value) {
  return text::replace_all(numbers::format_g(value), ".", ",");
}

// Approval mode has its own wording in the table; other modes share the label from runtime
// control.
std::string mode_text(domain::RunMode mode) {
  return mode == domain::RunMode::APPROVAL ? "С подтверждением" : application::mode_label(mode);
}

// Quoted when it holds a separator, a quote or a line break; a would-be formula defused.
std::string cell(std::string_view value, bool is_text = true) {
  // Callers pass is_text = false for timestamps and numbers, so a negative number keeps its minus
  // without an apostrophe and stays a number.
  std::string v(value);
  if (is_text && !v.empty() && std::string_view("=+-@\t\r").find(v[0]) != std::string_view::npos)
    v.insert(v.begin(), '\'');
  // Runs after the apostrophe is added, so the apostrophe lands inside the quotes: =a;b becomes
  // "'=a;b". Inner quotes are doubled, so 5" becomes "5""".
  if (v.find_first_of(";\"\r\n") == std::string::npos) return v;
  return "\"" + text::replace_all(v, "\"", "\"\"") + "\"";
}

}  // namespace

std::string card_outcome_label(std::string_view value) {
  for (const auto& [name, label] : LABELS)
    if (name == value) return std::string(label);
  return std::string(value);
}

// Checks that an action exists before reading its status. A simulated reply with outcome ANSWERED
// reads "отклик отправлен (имитация)".
std::string card_outcome_label(const ports::CardHistoryEntry& entry) {
  std::string label = card_outcome_label(entry.outcome);
  if (entry.action && entry.action->status.starts_with("simulated")) label += " (имитация)";
  return label;
}

void write_card_history_csv(std::ostream& out, const std::vector<ports::CardHistoryEntry>& rows) {
  constexpr std::string_view HEADER[] = {
      "Впервые замечена",
      "Изменена",
      "Итог",
      "Режим",
      "Рейтинг",
      "Прошла фильтры",
      "Предмет",
      "Заголовок",
      "Описание",
      "Цена",
      "Цена от",
      "Цена до",
      "Класс",
      "Город",
      "Место",
      "Имя",
      "Ссылка",
      "Причины",
      "Причины отказа",
      "Действие",
      "Подробности действия",
      "Текст отклика",
      "Картинка",
  };
  out << "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < std::size(HEADER); ++i) out << (i ? ";" : "") << HEADER[i];
  // The line ends are spelled out in full, so the stream should be in binary mode: a text stream
  // on Windows would expand the line feed again and give CR CR LF.
  out << "\r\n";
  for (const ports::CardHistoryEntry& e : rows) {
    const domain::Candidate& c = e.candidate;
    const std::optional<domain::ActionResult>& action = e.action;
    // The price column prefers the original wording and falls back to the display form when that
    // is empty. Without an action its three columns are written as empty cells, which keeps the
    // picture path in its column. Two or more reasons are joined with a semicolon, so cell puts
    // them in quotes.
    const std::string fields[] = {
        cell(stamp(e.first_seen_at), false),
        cell(stamp(e.updated_at), false),
        cell(card_outcome_label(e)),
        cell(mode_text(e.mode)),
        cell(decimal(e.evaluation.score), false),
        cell(e.evaluation.accepted ? "да" : "нет"),
        cell(c.subject),
        cell(c.title),
        cell(c.description),
        cell(c.price.raw.empty() ? c.price.display() : c.price.raw),
        cell(decimal(c.price.minimum), false),
        cell(decimal(c.price.maximum), false),
        cell(c.grade),
        cell(c.city),
        cell(c.location),
        cell(c.person_name),
        cell(c.url),
        cell(text::join(e.evaluation.reasons, "; ")),
        cell(text::join(e.evaluation.rejection_reasons, "; ")),
        cell(action ? action->status : std::string()),
        cell(action ? action->details : std::string()),
        cell(action ? action->message_text : std::string()),
        cell(e.picture_path),
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) out << (i ? ";" : "") << fields[i];
    out << "\r\n";
  }
}

}  // namespace halvik::stores
