/*
 * Gives the current time as milliseconds since the Unix epoch through one shared clock object, and
 * aborts the process if the system time lies before the epoch, since an unsigned count cannot
 * express it.
 */
#include "oxmip/clock.h"

#include <cstdio>
#include <cstdlib>

namespace ovex::oxmip {

std::uint64_t SystemClock::unix_millis() const {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    std::fputs("System time before Unix epoch\n", stderr);
    std::abort();
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace ovex::oxmip
