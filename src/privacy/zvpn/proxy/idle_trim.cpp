/*
 * Counts relays down and, when the last one ends, moves to the timer's strand, where waits taken
 * from the schedule follow one another until it has none left or a relay is in flight again.
 */
#include "privacy/zvpn/proxy/idle_trim.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

namespace ovex::privacy {

namespace asio = boost::asio;

namespace {

// How long the proxy has relayed nothing before it gives memory back.
TrimPolicy idle_trim_policy() {
  return TrimPolicy{false, {std::chrono::seconds(1)}};
}

}  // namespace

IdleTrim::IdleTrim(asio::any_io_executor executor)
    : timer_(asio::make_strand(executor)), schedule_(idle_trim_policy()) {}

void IdleTrim::relay_ended() {
  // fetch_sub returns the count before the subtraction, so 1 here means this relay was the last.
  if (relays_.fetch_sub(1) != 1) return;
  asio::post(timer_.get_executor(), [self = shared_from_this()] {
    self->schedule_.work_ended();
    self->wait_quietly();
  });
}

void IdleTrim::wait_quietly() {
  auto wait = schedule_.next_wait();
  if (!wait) return;
  timer_.expires_after(*wait);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (error || self->relays_.load() != 0) return;
    self->schedule_.quiet_wait_passed();
    self->wait_quietly();
  });
}

}  // namespace ovex::privacy
