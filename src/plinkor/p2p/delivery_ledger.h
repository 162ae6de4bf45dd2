#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "oxmip/clock.h"
#include "oxmip/endpoint.h"
#include "oxmip/transport.h"
#include "plinkor/p2p/sync_messages.h"

namespace ovex::plinkor {

// Messages remembered at once, at most; past it the oldest is forgotten
// (its give-up, should one come, is still counted, under its message id).
inline constexpr std::size_t MAX_TRACKED_MESSAGES = 16'384;

// "post <id>", "comment <id>", ...: what a sync message carries, for the log.
std::string record_label(const SyncMessage& message);

// Which record each message the node sent carries, and how many messages
// each peer was not given: the transport gives up a message it could not
// deliver, and the ledger names the record in the log and counts it for the
// peer's address, for the peer panel.
class DeliveryLedger {
 public:
  explicit DeliveryLedger(std::shared_ptr<const oxmip::Clock> clock) : clock_(std::move(clock)) {}

  void sent(std::uint64_t message_id, const oxmip::Endpoint& address, std::string label);
  // Told by the transport (on its strand: it must not wait). Answers the
  // record's label, or the message id when it is no longer remembered.
  std::string given_up(const oxmip::GivenUpData& data);
  std::uint64_t not_delivered_to(const oxmip::Endpoint& address) const;
  std::map<oxmip::Endpoint, std::uint64_t> not_delivered() const;

 private:
  struct Sent {
    std::string label;
    oxmip::Clock::time_point at;
  };
  // With the mutex held: forgets what is older than any give-up can be.
  void forget_old(oxmip::Clock::time_point now);

  const std::shared_ptr<const oxmip::Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Sent> labels_;
  std::deque<std::uint64_t> order_;
  std::map<oxmip::Endpoint, std::uint64_t> not_delivered_;
};

}  // namespace ovex::plinkor
