#pragma once
// Waiting for a state instead of a time: a condition is checked again and
// again until it holds. The deadline is there only to end a run that hangs,
// so it is sized for a loaded two-core machine, not for how long the state
// usually takes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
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

// Ends the run at once, saying what it waited for: work that has hung may
// still use what the test would free on its way out.
[[noreturn]] inline void give_up_waiting(std::string_view what) {
  std::fflush(stdout);
  std::fprintf(stderr, "timed out waiting for %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// The result of work the test waits for (a task, a reply, another thread);
// work still running at the deadline has hung.
template <class T>
T get_in_time(std::future<T>& future, std::string_view what,
              std::chrono::steady_clock::duration deadline = kDeadline) {
  if (future.wait_for(deadline) != std::future_status::ready) give_up_waiting(what);
  return future.get();
}

template <class T>
T get_in_time(std::future<T>&& future, std::string_view what,
              std::chrono::steady_clock::duration deadline = kDeadline) {
  return get_in_time(future, what, deadline);
}

// Runs an io_context (or any context with run_for and stopped) until its work
// is done; work still pending at the deadline has hung.
template <class Context>
void run_in_time(Context& context, std::string_view what,
                 std::chrono::steady_clock::duration deadline = kDeadline) {
  context.run_for(deadline);
  if (!context.stopped()) give_up_waiting(what);
}

}  // namespace ovex::test
