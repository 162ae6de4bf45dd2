#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/byte_budget.h"
#include "core/result.h"
#include "oxmip/clock.h"
#include "oxmip/held_limits.h"
#include "oxmip/packet.h"

namespace ovex::oxmip {

// A whole message rebuilt from its Data fragments.
struct ReceivedMessage {
  std::uint8_t channel_id = 0;
  std::uint64_t message_id = 0;
  Bytes bytes;
};

// A message whose fragments have not all come within this time is given up.
// Its sender goes on sending the missing ones for up to DELIVERY_TIMEOUT, and
// those already taken were acknowledged and will not come again, so it is
// kept a little longer than that (within the session's and address's
// budgets, whatever the time).
inline constexpr std::chrono::seconds REASSEMBLY_TIMEOUT{150};

struct ReassemblyLimits {
  // A message may span at most this many fragments (about 1 MiB).
  std::uint32_t max_fragments = MAX_FRAGMENTS;
  // Messages waiting for fragments, per session; the oldest is dropped first.
  std::size_t max_pending_messages = 64;
  std::size_t max_pending_bytes = 2 * MAX_MESSAGE_SIZE;
};

// Collects the fragments of one session's messages by message id. Every
// fragment but the last carries exactly 368 bytes, as the sender cuts them.
// The bytes of unfinished messages are taken from a budget (the session's,
// when one is given) and given back when the message completes or is given up.
class Reassembler {
 public:
  explicit Reassembler(ReassemblyLimits limits = {}, std::shared_ptr<ByteBudget> budget = nullptr)
      : limits_(limits), budget_(std::move(budget)) {}
  ~Reassembler();
  Reassembler(Reassembler&& other) noexcept;
  Reassembler& operator=(Reassembler&& other) noexcept;

  // A complete message when this fragment was the one missing; nothing while
  // fragments are still outstanding or when the fragment is a repeat. A
  // malformed fragment, or one the budget has no room for, is an error and
  // changes nothing. Messages older than the time-out are given up first.
  Result<std::optional<ReceivedMessage>> add(const OxmIPPacket& packet, Clock::time_point now);
  // True when the last add() was refused only for want of room.
  bool refused_for_room() const { return refused_for_room_; }
  // Takes a completed message back as unfinished, without the fragment at
  // `missing`, as when its reader had no room for it. False when the budget
  // has no room for it any more.
  bool put_back(const ReceivedMessage& message, std::uint32_t fragment_count, std::uint32_t missing,
                Clock::time_point now);
  // Gives up every message whose first fragment came more than the time-out before now.
  void expire(Clock::time_point now);

  std::size_t pending_messages() const { return pending_.size(); }
  std::size_t pending_bytes() const { return pending_bytes_; }
  // Message ids given up on because the limits were reached.
  std::uint64_t evicted() const { return evicted_; }
  // Message ids given up on because the rest of their fragments did not come in time.
  std::uint64_t expired() const { return expired_; }

 private:
  struct Pending {
    std::uint8_t channel_id = 0;
    std::uint32_t fragment_count = 0;
    Clock::time_point started;
    std::map<std::uint32_t, Bytes> fragments;
    std::size_t bytes = 0;
  };

  void forget(std::uint64_t message_id);
  void evict_oldest();
  bool evict_oldest_except(std::uint64_t message_id);
  void release(std::size_t bytes);

  ReassemblyLimits limits_;
  std::shared_ptr<ByteBudget> budget_;
  std::unordered_map<std::uint64_t, Pending> pending_;
  std::deque<std::uint64_t> arrival_order_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t evicted_ = 0;
  std::uint64_t expired_ = 0;
  bool refused_for_room_ = false;
};

// Remembers the outer nonces of the sealed frames a session accepted, so that
// a frame captured on the wire and sent again (from anywhere) is refused
// instead of being delivered twice or moving the session to the sender.
// Frames older than the packet age limit fail validation anyway, so only that
// window needs remembering; past the capacity the oldest entries go and frames
// stamped before them are refused as well.
class ReplayGuard {
 public:
  using Nonce = std::array<std::uint8_t, 12>;
  explicit ReplayGuard(std::size_t capacity = 8192) : capacity_(capacity) {}

  // Records the frame; an error when it was seen before or is too old to tell.
  Result<void> check_and_record(const Nonce& nonce, std::uint64_t timestamp_ms,
                                std::uint64_t now_ms);
  std::size_t size() const { return order_.size(); }

 private:
  struct NonceHash {
    std::size_t operator()(const Nonce& nonce) const;
  };
  std::size_t capacity_;
  std::deque<std::pair<std::uint64_t, Nonce>> order_;
  std::unordered_set<Nonce, NonceHash> seen_;
  std::uint64_t floor_ms_ = 0;
};

// The payload of one Data fragment as the sender cut it: decompressed when
// flagged, checked against the fragment rules.
Result<Bytes> fragment_bytes(const OxmIPPacket& packet, std::uint32_t max_fragments);

}  // namespace ovex::oxmip
