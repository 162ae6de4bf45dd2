#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace ovex {

// A periodic ticker: the first tick completes at once, later ticks at fixed
// multiples of the period from the start, so a slow tick body does not drift
// the schedule. Ticks that were missed fire back to back.
class Interval {
 public:
  using Clock = std::chrono::steady_clock;

  Interval(boost::asio::any_io_executor executor, Clock::duration period)
      : timer_(executor), period_(period), next_(Clock::now()) {}

  boost::asio::awaitable<void> tick() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(boost::asio::use_awaitable);
    next_ += period_;
  }

  void cancel() { timer_.cancel(); }
  Clock::duration period() const { return period_; }

 private:
  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace ovex
