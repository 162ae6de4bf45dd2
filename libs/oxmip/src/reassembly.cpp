#include "oxmip/reassembly.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "oxmip/compression.h"

namespace ovex::oxmip {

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
  if (fragmented != (count > 1) || last != (fragmented && index == count - 1))
    return fail(fmt::format("Inconsistent fragment flags: {}", packet.flags));

  Bytes bytes;
  auto payload = packet.payload_bytes();
  if (packet.flags & FLAG_COMPRESSED) {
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

Result<std::optional<ReceivedMessage>> Reassembler::add(const OxmIPPacket& packet) {
  auto bytes = fragment_bytes(packet, limits_.max_fragments);
  if (!bytes) return fail(bytes.error());

  if (packet.fragment_count == 1)
    return ReceivedMessage{packet.channel_id, packet.message_id, std::move(*bytes)};

  auto it = pending_.find(packet.message_id);
  if (it == pending_.end()) {
    while (!pending_.empty() && pending_.size() >= limits_.max_pending_messages) evict_oldest();
    it = pending_.emplace(packet.message_id, Pending{packet.channel_id, packet.fragment_count})
             .first;
    arrival_order_.push_back(packet.message_id);
  }
  Pending& entry = it->second;
  if (entry.fragment_count != packet.fragment_count || entry.channel_id != packet.channel_id)
    return fail(fmt::format("Fragment of message {} disagrees with its earlier fragments",
                            packet.message_id));
  if (entry.fragments.contains(packet.fragment_index)) return std::optional<ReceivedMessage>{};

  const std::size_t size = bytes->size();
  entry.fragments.emplace(packet.fragment_index, std::move(*bytes));
  entry.bytes += size;
  pending_bytes_ += size;
  while (pending_bytes_ > limits_.max_pending_bytes && pending_.size() > 1 &&
         arrival_order_.front() != packet.message_id)
    evict_oldest();

  if (entry.fragments.size() < entry.fragment_count) return std::optional<ReceivedMessage>{};

  ReceivedMessage message{entry.channel_id, packet.message_id, {}};
  message.bytes.reserve(entry.bytes);
  for (auto& [index, part] : entry.fragments)
    message.bytes.insert(message.bytes.end(), part.begin(), part.end());
  pending_bytes_ -= entry.bytes;
  pending_.erase(it);
  arrival_order_.erase(std::find(arrival_order_.begin(), arrival_order_.end(), packet.message_id));
  return std::optional<ReceivedMessage>(std::move(message));
}

std::size_t ReplayGuard::NonceHash::operator()(const Nonce& nonce) const {
  // Nonces are random, so their first bytes already spread well.
  std::size_t value = 0;
  std::memcpy(&value, nonce.data(), sizeof value);
  return value;
}

Result<void> ReplayGuard::check_and_record(const Nonce& nonce, std::uint64_t timestamp_ms,
                                           std::uint64_t now_ms) {
  if (timestamp_ms < floor_ms_) return fail("Frame too old to check for replay");
  if (seen_.contains(nonce)) return fail("Replayed frame");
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

void Reassembler::evict_oldest() {
  if (arrival_order_.empty()) return;
  auto id = arrival_order_.front();
  arrival_order_.pop_front();
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  pending_bytes_ -= it->second.bytes;
  pending_.erase(it);
  ++evicted_;
}

}  // namespace ovex::oxmip
