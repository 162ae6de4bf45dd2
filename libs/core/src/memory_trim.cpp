/*
 * Hands free heap memory back to the system, if the policy asks when work ends and after each
 * scheduled quiet wait; work_ended restarts the schedule.
 */
#include "core/memory_trim.h"

#include <malloc.h>

namespace ovex {

void trim_memory() {
  ::malloc_trim(0);
}

void TrimSchedule::work_ended() {
  if (policy_.after_work) trim_memory();
  passed_ = 0;
}

std::optional<std::chrono::milliseconds> TrimSchedule::next_wait() const {
  if (passed_ >= policy_.quiet_waits.size()) return std::nullopt;
  return policy_.quiet_waits[passed_];
}

void TrimSchedule::quiet_wait_passed() {
  if (passed_ >= policy_.quiet_waits.size()) return;
  ++passed_;
  trim_memory();
}

}  // namespace ovex
