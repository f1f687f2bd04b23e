// The delivery queue as the queue tab shows it, read from the outbox file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace halvik::desktop {

inline constexpr std::size_t QUEUE_ROWS_SHOWN = 250;

// The row colour follows the record's delivery status.
enum class DeliveryTone { PENDING, DELIVERED, INVALID, OTHER };

struct QueueRow {
  std::string created;  // local "dd.mm HH:MM:SS", or the raw text
  std::string kind;
  std::string title;
  std::string status;
  std::string error;
  DeliveryTone tone = DeliveryTone::OTHER;
  bool operator==(const QueueRow&) const = default;
};

struct QueueView {
  std::vector<QueueRow> rows;  // the newest first
  // Over every record of the file; a record without a status counts as pending.
  int pending = 0;
  int delivered = 0;
  int invalid = 0;

  // "Ожидают: N · Доставлены: N · Ошибочные: N"
  std::string summary() const;
  bool operator==(const QueueView&) const = default;
};

// Reads the outbox (a missing file is an empty queue; lines that are not JSON objects are
// skipped) and keeps the last `limit` records as rows, the file's last line first. A file that
// cannot be read throws std::filesystem::filesystem_error.
QueueView read_queue_view(const std::filesystem::path& outbox,
                          std::size_t limit = QUEUE_ROWS_SHOWN);

}  // namespace halvik::desktop
