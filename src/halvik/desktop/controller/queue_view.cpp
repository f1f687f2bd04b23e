#include "halvik/desktop/controller/queue_view.h"

#include <algorithm>

#include "halvik/adapters/outbox.h"
#include "halvik/desktop/controller/window_texts.h"

namespace halvik::desktop {
namespace {

// A cell's text: strings as they are, null or missing as nothing, anything else as JSON.
std::string cell(const json::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

std::string QueueView::summary() const {
  return "Ожидают: " + std::to_string(pending) + " · Доставлены: " + std::to_string(delivered) +
         " · Ошибочные: " + std::to_string(invalid);
}

QueueView read_queue_view(const std::filesystem::path& outbox, std::size_t limit) {
  const std::vector<json::Json> records = adapters::read_outbox_records(outbox);
  QueueView view;
  std::vector<std::string> statuses;
  statuses.reserve(records.size());
  for (const json::Json& record : records) {
    std::string status = cell(record, "delivery_status");
    if (status.empty()) status = "pending";
    if (status == "pending") ++view.pending;
    if (status == "delivered") ++view.delivered;
    if (status == "invalid" || status == "failed") ++view.invalid;
    statuses.push_back(std::move(status));
  }
  const std::size_t shown = std::min(limit, records.size());
  view.rows.reserve(shown);
  for (std::size_t n = 0; n < shown; ++n) {
    const std::size_t i = records.size() - 1 - n;
    const json::Json& record = records[i];
    const std::string& status = statuses[i];
    view.rows.push_back(QueueRow{
        .created = format_queue_timestamp(cell(record, "created_at")),
        .kind = queue_kind_text(cell(record, "kind")),
        .title = cell(record, "title"),
        .status = queue_status_text(status),
        .error = cell(record, "last_error"),
        .tone = status == "pending"                         ? DeliveryTone::PENDING
                : status == "delivered"                     ? DeliveryTone::DELIVERED
                : status == "invalid" || status == "failed" ? DeliveryTone::INVALID
                                                            : DeliveryTone::OTHER,
    });
  }
  return view;
}

}  // namespace halvik::desktop
