#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace ovex::oxmip {

// Every time decision of the library (packet age, session liveness, heartbeat
// eligibility) reads one of these, so tests can stand exactly on a boundary.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;

  // Monotonic time for the session clocks.
  virtual time_point now() const = 0;
  // Wall-clock milliseconds since 1970 for packet timestamps.
  virtual std::uint64_t unix_millis() const = 0;
};

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  // A clock set before 1970 cannot stamp a packet; the program stops.
  std::uint64_t unix_millis() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t unix_millis = 1'700'000'000'000) : unix_millis_(unix_millis) {}

  time_point now() const override {
    return time_point(std::chrono::nanoseconds(offset_ns_.load()));
  }
  std::uint64_t unix_millis() const override { return unix_millis_.load(); }

  void advance(std::chrono::steady_clock::duration by) {
    offset_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
    unix_millis_.fetch_add(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(by).count()));
  }
  void set_unix_millis(std::uint64_t ms) { unix_millis_.store(ms); }

 private:
  // Starts an hour in, so that times "before" a session's creation stay representable.
  std::atomic<std::int64_t> offset_ns_{3'600'000'000'000};
  std::atomic<std::uint64_t> unix_millis_;
};

std::shared_ptr<const Clock> system_clock();

}  // namespace ovex::oxmip
