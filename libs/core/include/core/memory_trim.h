#pragma once
// When a service gives freed memory back to the system. glibc keeps what a
// thread freed in that thread's arena for its next use unless asked to give
// it back, so a service that has just done a large piece of work (an import,
// a burst of relays) would otherwise stay at its peak for the rest of its life.
// Asking after every small piece would cost more than it saves, so each
// service names the moments in a policy and steps through it with a schedule.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace ovex {

struct TrimPolicy {
  // Give memory back as soon as a piece of work has ended.
  bool after_work = false;
  // Then once after each of these quiet waits, each counted from the one
  // before; work that comes meanwhile starts the schedule again when it ends.
  std::vector<std::chrono::milliseconds> quiet_waits;
};

// Gives the memory freed so far back to the system.
void trim_memory();

// Where a service is in its policy since its last piece of work ended. Used
// by one thread (or strand) at a time.
class TrimSchedule {
 public:
  explicit TrimSchedule(TrimPolicy policy) : policy_(std::move(policy)) {}

  // Work has ended: trims now if the policy asks, and starts the quiet waits
  // afresh.
  void work_ended();
  // How long to stay quiet before the next trim, or nothing once every wait
  // of the policy has passed.
  std::optional<std::chrono::milliseconds> next_wait() const;
  // The wait named by next_wait() passed with no work: trims and moves on.
  void quiet_wait_passed();

 private:
  TrimPolicy policy_;
  // Quiet waits of the policy already passed; all of them until work ends.
  std::size_t passed_ = static_cast<std::size_t>(-1);
};

}  // namespace ovex
