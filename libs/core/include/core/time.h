#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ovex {

// Nanoseconds in 64 bits, which span 1677-09-21 to 2262-04-11.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;
// Milliseconds, for dates of any year that four digits can write.
using MillisTimestamp = std::chrono::sys_time<std::chrono::milliseconds>;

Timestamp now_utc();
std::int64_t unix_millis(Timestamp t);
std::int64_t now_unix_millis();

// UTC with "Z"; the fraction is left out when zero, otherwise 3, 6 or 9 digits,
// the fewest that hold it exactly.
std::string format_rfc3339(Timestamp t);

// Any RFC 3339 date-time ("Z", "z" or a numeric offset; "T", "t" or a blank
// between date and time), converted to UTC. A date-time outside the span of
// `Timestamp` is refused with "input is out of range".
Result<Timestamp> parse_rfc3339(std::string_view text);
// The same reading in milliseconds (finer digits are cut off), for every year.
Result<MillisTimestamp> parse_rfc3339_millis(std::string_view text);

}  // namespace ovex
