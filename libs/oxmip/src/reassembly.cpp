/*
 * Rebuilds messages from their fragments and filters out repeated frames. A fragment is checked
 * and unpacked first; a lone one is returned at once, while others wait in a pending entry until
 * the set is complete. Waiting bytes are counted against the session's own limit and, if present,
 * a shared budget, and the two counts must move together. Old entries give way by time-out or when
 * room is short. Replay detection is separate and remembers recent nonces with their timestamps.
 */
#include "oxmip/reassembly.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "oxmip/compression.h"

namespace ovex::oxmip {

// Checks the fragment fields and returns the unpacked bytes. Every fragment except the last must
// unpack to exactly PAYLOAD_CAPACITY, which lets put_back() find the boundaries again by
// arithmetic.
Result<Bytes> fragment_bytes(const OxmIPPacket& packet, std::uint32_t max_fragments) {
  const std::uint32_t count = packet.fragment_count;
  const std::uint32_t index = packet.fragment_index;
  if (count == 0 || count > max_fragments)
    return fail(fmt::format("Invalid fragment count: {}", count));
  if (index >= count) return fail(fmt::format("Invalid fragment index: {} of {}", index, count));
  constexpr std::uint16_t known = FLAG_COMPRESSED | FLAG_FRAGMENTED | FLAG_LAST_FRAGMENT;
  if (packet.flags & ~known) return fail(fmt::format("Unknown packet flags: {}", packet.flags));
  const bool fragmented = packet.flags & FLAG_FRAGMENTED;
  const bool last = packet.flags & FLAG_LAST_FRAGMENT;
  // With a count of 3, all fragments need FLAG_FRAGMENTED and only index 2 may carry
  // FLAG_LAST_FRAGMENT; with a count of 1, neither may be set.
  if (fragmented != (count > 1) || last != (fragmented && index == count - 1))
    return fail(fmt::format("Inconsistent fragment flags: {}", packet.flags));

  Bytes bytes;
  auto payload = packet.payload_bytes();
  if (packet.flags & FLAG_COMPRESSED) {
    // The limit stops a small compressed payload from expanding beyond one fragment's share.
    auto inflated = Compression::decompress(payload, PAYLOAD_CAPACITY);
    if (!inflated) return fail(inflated.error());
    bytes = std::move(*inflated);
  } else {
    bytes.assign(payload.begin(), payload.end());
  }
  const bool is_last = index == count - 1;
  if (!is_last && bytes.size() != PAYLOAD_CAPACITY)
    return fail(fmt::format("Invalid fragment length: {}", bytes.size()));
  if (is_last && bytes.empty()) return fail("Invalid fragment length: 0");
  return bytes;
}

// Whatever is still pending goes back to the shared budget, or other users of it would stay short
// of that room.
Reassembler::~Reassembler() {
  release(pending_bytes_);
}

// The count in the source is set to zero so that its destructor does not return the same bytes to
// the budget a second time.
Reassembler::Reassembler(Reassembler&& other) noexcept
    : limits_(other.limits_),
      budget_(std::move(other.budget_)),
      pending_(std::move(other.pending_)),
      arrival_order_(std::move(other.arrival_order_)),
      pending_bytes_(std::exchange(other.pending_bytes_, 0)),
      evicted_(other.evicted_),
      expired_(other.expired_) {}

Reassembler& Reassembler::operator=(Reassembler&& other) noexcept {
  if (this == &other) return *this;
  // Must come before budget_ is replaced, because these bytes were taken from the old budget.
  release(pending_bytes_);
  limits_ = other.limits_;
  budget_ = std::move(other.budget_);
  pending_ = std::move(other.pending_);
  arrival_order_ = std::move(other.arrival_order_);
  pending_bytes_ = std::exchange(other.pending_bytes_, 0);
  evicted_ = other.evicted_;
  expired_ = other.expired_;
  return *this;
}

void Reassembler::release(std::size_t bytes) {
  if (budget_ && bytes > 0) budget_->give_back(bytes);
}

// An empty optional means the fragment was accepted or was a duplicate and the message is still
// incomplete. An error means the fragment was dropped, and refused_for_room_ tells lack of room
// from a malformed packet.
Result<std::optional<ReceivedMessage>> Reassembler::add(const OxmIPPacket& packet,
                                                        Clock::time_point now) {
  refused_for_room_ = false;
  auto bytes = fragment_bytes(packet, limits_.max_fragments);
  if (!bytes) return fail(bytes.error());
  expire(now);

  // A single fragment goes to its channel at once, which holds it on its own budget.
  if (packet.fragment_count == 1)
    return ReceivedMessage{packet.channel_id, packet.message_id, std::move(*bytes)};

  auto it = pending_.find(packet.message_id);
  if (it == pending_.end()) {
    while (!pending_.empty() && pending_.size() >= limits_.max_pending_messages) evict_oldest();
    it = pending_
             .emplace(packet.message_id,
                      Pending{packet.channel_id, packet.fragment_count, now, {}, 0})
             .first;
    arrival_order_.push_back(packet.message_id);
  }
  Pending& entry = it->second;
  // The first fragment to arrive fixes the channel and count for the whole message.
  if (entry.fragment_count != packet.fragment_count || entry.channel_id != packet.channel_id)
    return fail(fmt::format("Fragment of message {} disagrees with its earlier fragments",
                            packet.message_id));
  if (entry.fragments.contains(packet.fragment_index)) return std::optional<ReceivedMessage>{};

  const std::size_t size = bytes->size();
  const std::uint64_t id = packet.message_id;
  // Room first within the session's own limit, then in the budget, by giving
  // up older messages of this session.
  while (pending_bytes_ + size > limits_.max_pending_bytes && evict_oldest_except(id)) {
  }
  // From here each failed try_take() costs one other pending message, until the budget grants the
  // bytes or nothing is left to evict.
  bool room = pending_bytes_ + size <= limits_.max_pending_bytes;
  while (room && budget_ && !budget_->try_take(size)) room = evict_oldest_except(id);
  if (!room) {
    refused_for_room_ = true;
    // An entry made just for this fragment would otherwise linger empty. One that already holds
    // fragments stays, so a resend can still complete it.
    if (entry.fragments.empty()) forget(id);
    return fail(fmt::format("No room for message {}; fragment dropped", id));
  }
  entry.fragments.emplace(packet.fragment_index, std::move(*bytes));
  entry.bytes += size;
  pending_bytes_ += size;

  // Indices are distinct and below fragment_count, so reaching that number means none is missing.
  if (entry.fragments.size() < entry.fragment_count) return std::optional<ReceivedMessage>{};

  ReceivedMessage message{entry.channel_id, id, {}};
  message.bytes.reserve(entry.bytes);
  // Joining the parts correctly depends on fragments iterating by rising index.
  for (auto& [index, part] : entry.fragments)
    message.bytes.insert(message.bytes.end(), part.begin(), part.end());
  // Comes after the copy because it destroys entry, and it gives the message's bytes back to the
  // budget.
  forget(id);
  return std::optional<ReceivedMessage>(std::move(message));
}

// Splits a complete message back into a pending one that lacks a single fragment, so that add()
// can finish it when that fragment arrives again. For example, a message of two full fragments
// plus 10 bytes with missing 1 keeps indices 0 and 2 and charges PAYLOAD_CAPACITY + 10 bytes.
bool Reassembler::put_back(const ReceivedMessage& message, std::uint32_t fragment_count,
                           std::uint32_t missing, Clock::time_point now) {
  Pending entry{message.channel_id, fragment_count, now, {}, 0};
  for (std::uint32_t index = 0; index < fragment_count; ++index) {
    const std::size_t begin = std::size_t{index} * PAYLOAD_CAPACITY;
    if (begin >= message.bytes.size()) return false;
    if (index == missing) continue;
    const std::size_t end = std::min(begin + PAYLOAD_CAPACITY, message.bytes.size());
    entry.fragments.emplace(index,
                            Bytes(message.bytes.begin() + begin, message.bytes.begin() + end));
    entry.bytes += end - begin;
  }
  if (pending_bytes_ + entry.bytes > limits_.max_pending_bytes) return false;
  // The budget is asked last, since no later check can refuse and leave bytes that would have to
  // be returned.
  if (budget_ && !budget_->try_take(entry.bytes)) return false;
  pending_bytes_ += entry.bytes;
  pending_.insert_or_assign(message.message_id, std::move(entry));
  arrival_order_.push_back(message.message_id);
  return true;
}

// Entries sit in order of their start, so the first one still young enough ends the scan. Later
// fragments do not renew the start time. Ids without a pending entry are dropped without being
// counted.
void Reassembler::expire(Clock::time_point now) {
  while (!arrival_order_.empty()) {
    auto it = pending_.find(arrival_order_.front());
    if (it != pending_.end() && now - it->second.started <= REASSEMBLY_TIMEOUT) break;
    if (it != pending_.end()) ++expired_;
    forget(arrival_order_.front());
  }
}

std::size_t ReplayGuard::NonceHash::operator()(const Nonce& nonce) const {
  // Nonces are random, so their first bytes already spread well.
  std::size_t value = 0;
  // Copied rather than cast, because the nonce bytes need not be aligned for a size_t.
  std::memcpy(&value, nonce.data(), sizeof value);
  return value;
}

// A refused frame leaves the records unchanged; an accepted one is remembered by its nonce.
Result<void> ReplayGuard::check_and_record(const Nonce& nonce, std::uint64_t timestamp_ms,
                                           std::uint64_t now_ms) {
  if (timestamp_ms < floor_ms_) return fail("Frame too old to check for replay");
  if (seen_.contains(nonce)) return fail("Replayed frame");
  // Entries stamped before the horizon can go, because validate_at() refuses packets of that age
  // against the same limit. The test avoids wrapping below zero when now_ms is small.
  const std::uint64_t horizon = now_ms > MAX_PACKET_AGE_MS ? now_ms - MAX_PACKET_AGE_MS : 0;
  while (!order_.empty() && (order_.front().first < horizon || order_.size() >= capacity_)) {
    if (order_.size() >= capacity_) floor_ms_ = std::max(floor_ms_, order_.front().first);
    seen_.erase(order_.front().second);
    order_.pop_front();
  }
  order_.emplace_back(timestamp_ms, nonce);
  seen_.insert(nonce);
  return {};
}

// Removes the id from both containers and lowers both byte counts; the id may be absent from
// either. It takes the id by value, since callers pass the very element that is erased here.
void Reassembler::forget(std::uint64_t message_id) {
  auto order = std::find(arrival_order_.begin(), arrival_order_.end(), message_id);
  if (order != arrival_order_.end()) arrival_order_.erase(order);
  auto it = pending_.find(message_id);
  if (it == pending_.end()) return;
  pending_bytes_ -= it->second.bytes;
  release(it->second.bytes);
  pending_.erase(it);
}

void Reassembler::evict_oldest() {
  if (arrival_order_.empty()) return;
  forget(arrival_order_.front());
  ++evicted_;
}

// Evicts the earliest pending message other than the given one, which may also be one that started
// later than it. Returning straight after forget() is required, because the erase invalidates the
// loop's iterators.
bool Reassembler::evict_oldest_except(std::uint64_t message_id) {
  for (std::uint64_t id : arrival_order_) {
    if (id == message_id || !pending_.contains(id)) continue;
    forget(id);
    ++evicted_;
    return true;
  }
  return false;
}

}  // namespace ovex::oxmip
