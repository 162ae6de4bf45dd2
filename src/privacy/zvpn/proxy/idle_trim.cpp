#include "privacy/zvpn/proxy/idle_trim.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <malloc.h>

#include <chrono>

namespace ovex::privacy {

namespace asio = boost::asio;

namespace {

// How long the proxy has relayed nothing before it gives memory back.
constexpr auto kIdleTrimDelay = std::chrono::seconds(1);

}  // namespace

IdleTrim::IdleTrim(asio::any_io_executor executor) : timer_(asio::make_strand(executor)) {}

void IdleTrim::relay_ended() {
  if (relays_.fetch_sub(1) != 1) return;
  asio::post(timer_.get_executor(), [self = shared_from_this()] {
    self->timer_.expires_after(kIdleTrimDelay);
    self->timer_.async_wait([self](const boost::system::error_code& error) {
      if (!error && self->relays_.load() == 0) ::malloc_trim(0);
    });
  });
}

}  // namespace ovex::privacy
