#pragma once
// Waiting for a state instead of a time: a condition is checked again and
// again until it holds. The deadline is there only to end a run that hangs,
// so it is sized for a loaded two-core machine, not for how long the state
// usually takes.
#include <chrono>
#include <functional>
#include <thread>

namespace ovex::test {

inline constexpr std::chrono::seconds kDeadline{60};

// True once `condition` holds; false if it still does not at the deadline.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ovex::test
