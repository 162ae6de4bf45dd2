/*
 * Keeps the timing and bookkeeping that reliable delivery rests on. Round-trip samples feed a
 * smoothed mean and a deviation, from which the reorder and resend waits are computed. Received
 * sequence numbers are held as a floor plus the scattered numbers above it. Coroutines wait for
 * changes through a generation counter, which lets them notice a wake that came before they began
 * to wait.
 */
#include "oxmip/delivery.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

namespace ovex::oxmip {

// The deviation is updated first because it needs the old mean. Samples of 100 ms then 200 ms give
// a mean of 100 and deviation of 50, then a deviation of 37.5 + 25 = 62.5 and a mean of 87.5 + 25
// = 112.5.
void RoundTripEstimate::add_sample(std::chrono::steady_clock::duration rtt) {
  const double sample = std::chrono::duration<double, std::milli>(rtt).count();
  if (!measured_) {
    srtt_ms_ = sample;
    rttvar_ms_ = sample / 2;
    measured_ = true;
    return;
  }
  rttvar_ms_ = 0.75 * rttvar_ms_ + 0.25 * std::abs(srtt_ms_ - sample);
  srtt_ms_ = 0.875 * srtt_ms_ + 0.125 * sample;
}

std::chrono::milliseconds RoundTripEstimate::smoothed() const {
  return std::chrono::milliseconds(static_cast<std::int64_t>(srtt_ms_));
}

std::chrono::steady_clock::duration RoundTripEstimate::reorder_wait() const {
  const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(srtt_ms_ * 1.25));
  return std::max<std::chrono::milliseconds>(wait, MIN_REORDER_WAIT);
}

// With a mean of 100 ms and a deviation of 50 ms the base is 300 ms, and two time-outs make it
// 1200 ms, before the upper limit applies. Until a first sample exists, a fixed starting value
// stands in.
std::chrono::steady_clock::duration RoundTripEstimate::resend_timeout(
    std::uint32_t timeouts) const {
  std::chrono::milliseconds base = FIRST_RESEND_TIMEOUT;
  if (measured_)
    base = std::chrono::milliseconds(static_cast<std::int64_t>(srtt_ms_ + 4 * rttvar_ms_));
  base = std::max(base, MIN_RESEND_TIMEOUT);
  // Doubles per time-out; the shift is capped before it can overflow.
  const std::uint32_t doublings = std::min<std::uint32_t>(timeouts, 8);
  return std::min<std::chrono::milliseconds>(base * (1 << doublings), MAX_RESEND_TIMEOUT);
}

bool ReceivedSequences::contains(std::uint64_t sequence) const {
  return sequence < floor_ || above_.contains(sequence);
}

// Numbers below floor_ count as received, including those given up. With floor_ 5 and 6 and 7 held
// above it, taking 5 moves floor_ to 8 and empties the set.
void ReceivedSequences::take(std::uint64_t sequence) {
  if (contains(sequence)) return;
  if (sequence >= floor_ + DATA_WINDOW) {
    // The sender has moved past everything before this window: what is
    // missing there was given up and will not come.
    floor_ = sequence - DATA_WINDOW + 1;
    above_.erase(above_.begin(), above_.lower_bound(floor_));
  }
  above_.insert(sequence);
  while (!above_.empty() && *above_.begin() == floor_) {
    above_.erase(above_.begin());
    ++floor_;
  }
}

std::uint64_t WakeSignal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Read generation(), check the awaited condition, then pass that value as seen; a wake in between
// changes the generation and resumes the caller at once. The signal must outlive the wait.
boost::asio::awaitable<void> WakeSignal::next_wake(std::uint64_t seen) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      [this, seen](auto handler) {
        // Resume the waiter through its own executor, never inside wake_all().
        auto resume = [h = std::move(handler)]() mutable {
          auto executor = boost::asio::get_associated_executor(h);
          boost::asio::post(executor, [h = std::move(h)]() mutable { std::move(h)(); });
        };
        std::unique_lock lock(mutex_);
        if (generation_ != seen) {
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      boost::asio::use_awaitable);
}

void WakeSignal::wake_all() {
  std::deque<std::move_only_function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    // Taken out under the lock but run after it is released, so no waiter runs while mutex_ is
    // held.
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter();
}

bool WakeSignal::has_waiters() const {
  std::lock_guard lock(mutex_);
  return !waiters_.empty();
}

}  // namespace ovex::oxmip
