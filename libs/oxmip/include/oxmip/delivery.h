#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "oxmip/clock.h"
#include "oxmip/packet.h"

namespace ovex::oxmip {

// Every Data packet of a session carries a sequence number of its own, the
// receiver acknowledges each one it has taken with a DataAck carrying that
// number, and the sender sends a packet again until it is acknowledged or
// given up. At most DATA_WINDOW sequence numbers past the oldest
// unacknowledged one are in flight, so a receiver that takes nothing (its
// queues full, or gone) holds the sender up instead of losing messages.
inline constexpr std::uint64_t DATA_WINDOW = 256;
// The resend time-out comes from the round trips the acknowledgements measure
// (as TCP and QUIC compute theirs), never shorter than the floor; it doubles
// with each resend of the same packet, up to the ceiling. Before anything was
// measured it is the first time-out.
inline constexpr std::chrono::milliseconds MIN_RESEND_TIMEOUT{200};
inline constexpr std::chrono::milliseconds FIRST_RESEND_TIMEOUT{1000};
inline constexpr std::chrono::milliseconds MAX_RESEND_TIMEOUT{2000};
// A packet sent before one that has been acknowledged is taken as lost once
// it has waited a round trip and a quarter more (at least this long: the
// receiver handles datagrams concurrently, so answers may swap a little), and
// is sent again without waiting for its time-out (as RACK does for TCP).
inline constexpr std::chrono::milliseconds MIN_REORDER_WAIT{5};
// A packet unacknowledged this long after its first send is given up, and its
// message counted as not delivered. A peer that has gone is given up on as
// soon as its session ends; this bounds the wait on one that is still there
// but takes nothing (a flood or a stalled machine can hold it up for a
// minute and more), and the window bounds what that wait holds.
inline constexpr std::chrono::seconds DELIVERY_TIMEOUT{120};

// A sent Data packet that waits for its acknowledgement.
struct UnackedPacket {
  OxmIPPacket packet;
  Clock::time_point sent_at;
  Clock::time_point first_sent_at;
  std::uint32_t sends = 1;
  // Resends for want of any answer in time; each doubles the time-out.
  std::uint32_t timeouts = 0;
};

// What a session's acknowledgements have measured and counted.
class RoundTripEstimate {
 public:
  void add_sample(std::chrono::steady_clock::duration rtt);
  bool measured() const { return measured_; }
  // The time-out for a packet that has timed out `timeouts` times already.
  std::chrono::steady_clock::duration resend_timeout(std::uint32_t timeouts) const;
  // How long a packet overtaken by an answered one may still be on its way.
  std::chrono::steady_clock::duration reorder_wait() const;
  std::chrono::milliseconds smoothed() const;

 private:
  bool measured_ = false;
  double srtt_ms_ = 0;
  double rttvar_ms_ = 0;
};

// The Data sequence numbers a receiver has taken: every one below `floor`, and
// those above it in `above`. A sender never sends past the oldest number it
// still waits for plus DATA_WINDOW, so a number that far ahead tells that the
// sender has given up everything a window behind it.
class ReceivedSequences {
 public:
  bool contains(std::uint64_t sequence) const;
  void take(std::uint64_t sequence);
  std::uint64_t floor() const { return floor_; }
  std::size_t held() const { return above_.size(); }

 private:
  std::uint64_t floor_ = 1;
  std::set<std::uint64_t> above_;
};

// Wakes whoever waits for room in a session's window.
class WakeSignal {
 public:
  // How many wakes there were; read before the state that a waiter checks is
  // released, and handed to next_wake(), so a wake in between is not missed.
  std::uint64_t generation() const;
  // Resumes at the next wake_all(), or at once when one came since `seen`
  // (through the waiter's own executor either way).
  boost::asio::awaitable<void> next_wake(std::uint64_t seen);
  void wake_all();
  bool has_waiters() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::deque<std::move_only_function<void()>> waiters_;
};

// The delivery counters of one session, as its owner sees them.
struct DeliveryStats {
  // Data packets sent the first time, acknowledged, sent again, and given up.
  std::uint64_t data_sent = 0;
  std::uint64_t data_acked = 0;
  std::uint64_t data_resent = 0;
  std::uint64_t data_given_up = 0;
  // Messages of which at least one packet was given up.
  std::uint64_t messages_given_up = 0;
  bool operator==(const DeliveryStats&) const = default;
};

}  // namespace ovex::oxmip
