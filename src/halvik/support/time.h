// ISO 8601 date-times with an optional UTC offset. A time without an offset is "naive";
// each caller decides whether naive means local or UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvik::time {

struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<int> offset_minutes;  // absent: naive

  bool aware() const { return offset_minutes.has_value(); }
  bool operator==(const DateTime&) const = default;

  // Microseconds since 1970-01-01T00:00:00 of the wall-clock fields, ignoring the offset.
  std::int64_t wall_microseconds() const;
  // Seconds since the epoch; a naive time is read as UTC.
  double epoch_seconds() const;
  // Same instant/wall time moved by a number of microseconds (offset kept).
  DateTime plus_microseconds(std::int64_t us) const;
  DateTime plus_seconds(double seconds) const;
  // This date at hh:mm:ss.000000 with the same offset.
  DateTime at_time(int hh, int mm = 0, int ss = 0) const;
  // Day of week, Monday = 0.
  int weekday() const;

  static DateTime from_wall_microseconds(std::int64_t us, std::optional<int> offset_minutes);
  static DateTime from_epoch_seconds(double seconds, int offset_minutes);
};

// Difference b - a in seconds. Both naive or both aware; mixing them throws
// std::invalid_argument, as comparing them would be meaningless.
double seconds_between(const DateTime& a, const DateTime& b);
// Ordering of two times of the same kind (throws when one is naive and the other aware).
std::strong_ordering compare(const DateTime& a, const DateTime& b);

// Reads YYYY-MM-DD[(T| )HH:MM[:SS[.ffffff]]][Z|±HH:MM]; nullopt when malformed.
std::optional<DateTime> parse_iso(std::string_view text);

enum class Precision { MICROSECONDS, SECONDS };
// YYYY-MM-DDTHH:MM:SS[.ffffff][±HH:MM]; with utc_z an offset of zero is written "Z".
std::string format_iso(const DateTime& t, Precision precision = Precision::MICROSECONDS,
                       bool utc_z = false);

// The computer's wall clock, aware (with the local UTC offset) or naive.
DateTime now_local();
DateTime now_local_naive();
DateTime now_utc();
// The local wall time of an epoch instant, with its offset.
DateTime local_from_epoch(double seconds);
// The same instant with offset zero; a naive time is taken as UTC already.
DateTime to_utc(const DateTime& t);
// Reads a naive time as local wall-clock time and gives it its local offset.
DateTime assume_local(const DateTime& naive);

}  // namespace halvik::time
