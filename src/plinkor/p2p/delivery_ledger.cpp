/*
 * Ties transport message ids to readable record labels, so that a failed delivery can be logged by
 * record and counted by address. A send stores its label and time after old entries are pruned; a
 * later give-up looks the label up by id. One mutex guards the labels, their order and the counts.
 */
#include "plinkor/p2p/delivery_ledger.h"

#include <fmt/format.h>

#include <type_traits>

#include "oxmip/delivery.h"

namespace ovex::plinkor {

std::string record_label(const SyncMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        // The type tests must be resolved at compile time, since each branch reads fields that the
        // other message types need not have.
        if constexpr (std::is_same_v<M, PostCreated>) return "post " + m.post.id.to_string();
        if constexpr (std::is_same_v<M, PostUpdated>) return "post update " + m.post_id.to_string();
        if constexpr (std::is_same_v<M, CommentCreated>)
          return "comment " + m.comment.id.to_string();
        if constexpr (std::is_same_v<M, VoteCast>) return "vote for " + m.target_id.to_string();
        if constexpr (std::is_same_v<M, NeuralProfileUpdated>)
          return "interest profile of " + m.user_id.to_string();
      },
      message);
}

void DeliveryLedger::forget_old(oxmip::Clock::time_point now) {
  // A message is given up at most DELIVERY_TIMEOUT after it went, or when its
  // session ends; twice that covers a send that waited for room first.
  while (!order_.empty()) {
    auto it = labels_.find(order_.front());
    const bool stale = it == labels_.end() || now - it->second.at > 2 * oxmip::DELIVERY_TIMEOUT;
    // Entries go in insertion order, so the loop ends at the first one that is recent, unless more
    // than 16,384 are queued.
    if (!stale && order_.size() <= MAX_TRACKED_MESSAGES) break;
    if (it != labels_.end()) labels_.erase(it);
    order_.pop_front();
  }
}

void DeliveryLedger::sent(std::uint64_t message_id, const oxmip::Endpoint&, std::string label) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  forget_old(now);
  // A repeated id replaces its label and time but keeps its one place in the queue.
  if (labels_.insert_or_assign(message_id, Sent{std::move(label), now}).second)
    order_.push_back(message_id);
}

std::string DeliveryLedger::given_up(const oxmip::GivenUpData& data) {
  std::lock_guard lock(mutex_);
  not_delivered_[data.address] += 1;
  // The entry stays after the lookup; only pruning removes it.
  auto it = labels_.find(data.message_id);
  if (it == labels_.end()) return fmt::format("message {}", data.message_id);
  return it->second.label;
}

std::uint64_t DeliveryLedger::not_delivered_to(const oxmip::Endpoint& address) const {
  std::lock_guard lock(mutex_);
  auto it = not_delivered_.find(address);
  return it == not_delivered_.end() ? 0 : it->second;
}

std::map<oxmip::Endpoint, std::uint64_t> DeliveryLedger::not_delivered() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so callers can iterate without holding it.
  return not_delivered_;
}

}  // namespace ovex::plinkor
