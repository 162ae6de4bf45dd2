/*
 * Reads the UTC clock and converts between timestamps and RFC 3339 text. Both parsers go through
 * read_rfc3339, which yields whole seconds and a separate fraction, because a four-digit year can
 * lie outside what a nanosecond timestamp holds. parse_rfc3339 then checks that span before
 * joining the two, while the millisecond variant joins them directly. The small readers share one
 * position that moves forward through the text.
 */
#include "core/time.h"

#include <fmt/format.h>

namespace ovex {

using namespace std::chrono;

Timestamp now_utc() {
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::int64_t unix_millis(Timestamp t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

std::int64_t now_unix_millis() {
  return unix_millis(now_utc());
}

std::string format_rfc3339(Timestamp t) {
  // floor rounds towards the past, so t - day is never negative: one second before 1970 gives
  // 1969-12-31 and 23:59:59.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  auto nanos = hms.subseconds().count();
  // A zero fraction is left out; otherwise the shortest of 3, 6 or 9 digits that loses nothing is
  // written, so 500'000'000 ns prints as .500.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  out += 'Z';
  return out;
}

namespace {

// Reads exactly count digits. pos moves only on success, while value may hold a partial number
// after a failure, so it is usable only when true comes back.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// A date-time read from text: whole seconds since 1970 in UTC, which hold any
// year, and the fraction of the second.
struct ReadTime {
  sys_seconds seconds;
  std::int64_t nanos;
};

Result<ReadTime> read_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day))
    return fail("premature end of input");
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
    return fail("input contains invalid characters");
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second))
    return fail("premature end of input");

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped, which truncates to nanoseconds and keeps nanos
      // from overflowing.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return fail("input contains invalid characters");
    // Scales a short fraction up to nanoseconds: ".25" gives 25, and seven more steps make it
    // 250'000'000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  if (pos >= text.size()) return fail("premature end of input");
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om))
      return fail("premature end of input");
    if (oh > 23 || om > 59) return fail("input is out of range");
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return fail("input contains invalid characters");
  }
  if (pos != text.size()) return fail("trailing input");

  // The digit reads accept 30 February or month 13; ok() is what refuses them.
  year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                     std::chrono::day(unsigned(day))};
  // A leap second (60) is accepted and folded into the next second's start.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return fail("input is out of range");
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 10:00+02:00 becomes
  // 08:00 UTC.
  return ReadTime{
      sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset_minutes),
      nanos};
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
  auto read = read_rfc3339(text);
  if (!read) return fail(read.error());
  // Whole seconds strictly inside the span leave room for the fraction.
  constexpr auto earliest = ceil<seconds>(Timestamp::min());
  constexpr auto latest = floor<seconds>(Timestamp::max()) - seconds(1);
  if (read->seconds < earliest || read->seconds > latest) return fail("input is out of range");
  return Timestamp(read->seconds) + nanoseconds(read->nanos);
}

Result<MillisTimestamp> parse_rfc3339_millis(std::string_view text) {
  auto read = read_rfc3339(text);
  if (!read) return fail(read.error());
  // The fraction is never negative, so the division drops the finer digits towards the past,
  // before 1970 as well: 23:59:59.9996 keeps .999.
  return MillisTimestamp(read->seconds) + milliseconds(read->nanos / 1'000'000);
}

}  // namespace ovex
