#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>

#include "core/memory_trim.h"

// Gives the memory that finished relays freed back to the system once the
// proxy has been idle for a moment. A load spreads its bodies and envelopes
// over the allocator's per-thread arenas, and the allocator keeps what they
// freed for the next request; a proxy that served a burst would otherwise stay
// at its peak for the rest of its life. The delay keeps a steady stream of
// requests from paying for a trim after each one.

namespace ovex::privacy {

class IdleTrim : public std::enable_shared_from_this<IdleTrim> {
 public:
  explicit IdleTrim(boost::asio::any_io_executor executor);

  void relay_started() { relays_.fetch_add(1); }
  void relay_ended();

 private:
  // On the timer's strand.
  void wait_quietly();

  std::atomic<std::size_t> relays_{0};
  boost::asio::steady_timer timer_;
  // Touched only on the timer's strand.
  TrimSchedule schedule_;
};

// Counts one relay as in flight for as long as it lives.
class RelayInFlight {
 public:
  explicit RelayInFlight(std::shared_ptr<IdleTrim> trim) : trim_(std::move(trim)) {
    trim_->relay_started();
  }
  ~RelayInFlight() { trim_->relay_ended(); }
  RelayInFlight(const RelayInFlight&) = delete;
  RelayInFlight& operator=(const RelayInFlight&) = delete;

 private:
  std::shared_ptr<IdleTrim> trim_;
};

}  // namespace ovex::privacy
