// What the window shows for a value: the countdown, the status badge, the level of a feed
// line, the mode descriptions, the queue cells and the diagnostics. Pure functions; every
// number is written without the process locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halvik/domain/records.h"
#include "halvik/support/time.h"

namespace halvik::desktop {

// Time to the next check: whole seconds rounded up (a negative value counts as 0) as "MM:SS"
// below an hour, "HH:MM:SS" from an hour on; every field at least two digits.
std::string format_countdown(double seconds);

// The badge style of a status text (trimmed, compared case-folded, first match wins).
std::string_view status_badge_role(std::string_view status);
// The badge's text: "●  " and the trimmed status.
std::string status_badge_text(std::string_view status);

// "error", "warning", "success" or "info" by the words of a line (case-folded, first match
// wins). The window no longer colours lines by it: each producer states its line's level, and
// the window's own lines state the level their words give here (its tests hold them to it).
std::string_view activity_level(std::string_view message);
// A feed line's time: hours, minutes and seconds on the day of `local_now`, otherwise day and
// month with hours and minutes ("03.05 14:05"). Both times are local wall-clock times.
std::string feed_time_text(const time::DateTime& local_time, const time::DateTime& local_now);

// The line under the mode control.
std::string mode_description(domain::RunMode mode);

// An outbox record's created_at in local time as "dd.mm HH:MM:SS"; the text unchanged when it
// is not an ISO 8601 time. A time without an offset is UTC, as the outbox writes it.
std::string format_queue_timestamp(std::string_view created_at);
// The queue table's "Тип" and "Статус" cells; unknown values unchanged.
std::string queue_kind_text(std::string_view kind);
std::string queue_status_text(std::string_view delivery_status);

// The copied diagnostics: heading, time of `local_now`, status (redacted here), mode label and
// the technical log's diagnostic lines.
std::string diagnostics_text(const time::DateTime& local_now, std::string_view status,
                             domain::RunMode mode, const std::vector<std::string>& log_lines);

}  // namespace halvik::desktop
