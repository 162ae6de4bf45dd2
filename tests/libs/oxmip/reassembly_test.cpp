/*
 * Checks how fragments become whole messages again, and how repeated frames are recognised.
 * Fragments go into a Reassembler one at a time; it holds them per message until the last missing
 * one arrives, then hands out the message and frees its bytes. The limits on messages, bytes and
 * waiting time are each driven to their edge, as is a budget shared with others. Time is passed in
 * as an argument, so nothing here has to wait.
 */
#include <gtest/gtest.h>

#include "oxmip/compression.h"
#include "oxmip/reassembly.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using testing::random_bytes;
using namespace std::chrono_literals;

// One fixed starting point for all tests; later moments are written as offsets from it.
const Clock::time_point kNow = ManualClock().now();

// Builds a well-formed fragment whose flags follow from index and count: 0 of 1 has none, 0 of 2
// is fragmented, 1 of 2 is fragmented and last. Tests that need a contradiction change the flags
// afterwards. Bytes beyond 368 would be cut by set_payload.
OxmIPPacket fragment(std::uint64_t message, std::uint32_t index, std::uint32_t count,
                     const Bytes& bytes, std::uint8_t channel = 4) {
  OxmIPPacket p;
  p.packet_type = PacketType::Data;
  p.message_id = message;
  p.channel_id = channel;
  p.fragment_index = index;
  p.fragment_count = count;
  if (count > 1) p.flags |= FLAG_FRAGMENTED;
  if (count > 1 && index == count - 1) p.flags |= FLAG_LAST_FRAGMENT;
  p.set_payload(bytes);
  return p;
}

TEST(Reassembly, SingleFragmentIsAWholeMessage) {
  Reassembler r;
  auto out = r.add(fragment(1, 0, 1, Bytes{9, 8, 7}), kNow);
  // The result has two levels: an error if the fragment is refused, an empty value if it is taken
  // but the message is incomplete, and otherwise the message. Hence the two checks.
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->bytes, (Bytes{9, 8, 7}));
  EXPECT_EQ((*out)->channel_id, 4);
  EXPECT_EQ(r.pending_messages(), 0u);
}

TEST(Reassembly, FragmentsInAnyOrderMakeTheMessageOnce) {
  // 1114 bytes: three full fragments of 368 and a last one of 10.
  auto message = random_bytes(368 * 3 + 10);
  auto piece = [&](std::uint32_t i) {
    auto begin = message.begin() + i * 368;
    auto end = std::min(begin + 368, message.end());
    return fragment(5, i, 4, Bytes(begin, end));
  };
  Reassembler r;
  // Four calls for a message of four fragments, but 1 comes twice and 2 is missing. The repeat is
  // accepted quietly and must not count, or the message would be finished here with a hole in it.
  for (std::uint32_t i : {3u, 1u, 1u, 0u}) {
    auto out = r.add(piece(i), kNow);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(*out);
  }
  EXPECT_EQ(r.pending_messages(), 1u);
  auto out = r.add(piece(2), kNow);
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->bytes, message);
  EXPECT_EQ(r.pending_messages(), 0u);
  EXPECT_EQ(r.pending_bytes(), 0u);
}

TEST(Reassembly, CompressedFragmentsAreInflated) {
  Bytes original(368, 'k');
  auto compressed = *Compression::compress(original);
  // Compression is marked per fragment: this one is compressed and the next is not. Its payload is
  // shorter than 368, which is allowed because it inflates to a full 368 bytes; an uncompressed
  // middle fragment that short would be refused.
  auto p = fragment(1, 0, 2, compressed);
  p.flags |= FLAG_COMPRESSED;
  Reassembler r;
  ASSERT_TRUE(r.add(p, kNow));
  auto out = r.add(fragment(1, 1, 2, Bytes{1}), kNow);
  ASSERT_TRUE(out && *out);
  Bytes expected = original;
  expected.push_back(1);
  EXPECT_EQ((*out)->bytes, expected);
}

TEST(Reassembly, MalformedFragmentsAreRefused) {
  auto full = Bytes(368, 1);
  // 5000 equal bytes shrink to very little, so the packet looks harmless in size and shows its
  // real length when it is inflated.
  auto bomb = *Compression::compress(Bytes(5000, 'x'));
  struct Case {
    std::string name;
    OxmIPPacket packet;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"zero count", fragment(1, 0, 0, full), "Invalid fragment count: 0"});
  cases.push_back({"huge count", fragment(1, 0, 100000, full), "Invalid fragment count: 100000"});
  cases.push_back({"index past count", fragment(1, 2, 2, full), "Invalid fragment index: 2 of 2"});
  {
    auto p = fragment(1, 0, 2, full);
    p.flags &= ~FLAG_FRAGMENTED;
    cases.push_back({"missing fragmented", p, "Inconsistent fragment flags: 0"});
  }
  {
    auto p = fragment(1, 0, 2, full);
    // The error shows 6, the fragmented and last flags together, on a fragment with index 0 of 2.
    p.flags |= FLAG_LAST_FRAGMENT;
    cases.push_back({"last too early", p, "Inconsistent fragment flags: 6"});
  }
  {
    auto p = fragment(1, 0, 1, full);
    p.flags = 8;
    cases.push_back({"unknown flag", p, "Unknown packet flags: 8"});
  }
  cases.push_back(
      {"short middle", fragment(1, 0, 2, Bytes(100, 1)), "Invalid fragment length: 100"});
  cases.push_back({"empty", fragment(1, 0, 1, Bytes{}), "Invalid fragment length: 0"});
  {
    auto p = fragment(1, 0, 1, bomb);
    p.flags |= FLAG_COMPRESSED;
    cases.push_back({"oversized inflation", p, "Decompressed data too large"});
  }
  {
    auto p = fragment(1, 0, 1, Bytes(50, 3));
    p.flags |= FLAG_COMPRESSED;
    cases.push_back({"not lz4", p, "Failed to decompress LZ4 frame: ERROR_frameType_unknown"});
  }
  for (const auto& c : cases) {
    // A new Reassembler per case, so that zero pending messages proves the refused fragment left
    // nothing behind.
    Reassembler r;
    auto out = r.add(c.packet, kNow);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
    EXPECT_EQ(r.pending_messages(), 0u) << c.name;
  }
}

TEST(Reassembly, FragmentsThatDisagreeAreRefused) {
  Reassembler r;
  ASSERT_TRUE(r.add(fragment(1, 0, 3, Bytes(368, 1)), kNow));
  // The first fragment fixed the count at 3 and the channel at 4; later ones for message 1 must
  // agree on both.
  EXPECT_FALSE(r.add(fragment(1, 1, 4, Bytes(368, 1)), kNow));
  EXPECT_FALSE(r.add(fragment(1, 1, 3, Bytes(368, 1), 9), kNow));
}

TEST(Reassembly, PendingMessagesAreBounded) {
  // Three pending messages hold 3 * 368 bytes, below the byte limit of 5 * 368, so the message
  // limit is what evicts here.
  Reassembler r(ReassemblyLimits{
      .max_fragments = 100, .max_pending_messages = 3, .max_pending_bytes = 368 * 5});
  for (std::uint64_t id = 1; id <= 10; ++id)
    ASSERT_TRUE(r.add(fragment(id, 0, 2, Bytes(368, 1)), kNow));
  EXPECT_EQ(r.pending_messages(), 3u);
  // Ten messages were started and three may wait, so 1 to 7 were given up, oldest first.
  EXPECT_EQ(r.evicted(), 7u);
  // The newest survive: message 10 can still finish, message 1 cannot.
  auto done = r.add(fragment(10, 1, 2, Bytes{2}), kNow);
  ASSERT_TRUE(done && *done);
  // Message 1 lost its first fragment, so its second is taken as the start of a new, incomplete
  // message instead of finishing it.
  auto restarted = r.add(fragment(1, 1, 2, Bytes{2}), kNow);
  ASSERT_TRUE(restarted);
  EXPECT_FALSE(*restarted);

  Reassembler by_bytes(ReassemblyLimits{
      .max_fragments = 100, .max_pending_messages = 50, .max_pending_bytes = 368 * 4});
  // Six fragments of 368 bytes against room for four, with far fewer messages than the limit of
  // 50: the byte limit has to evict at least one.
  for (std::uint64_t id = 1; id <= 3; ++id)
    for (std::uint32_t i = 0; i < 2; ++i)
      ASSERT_TRUE(by_bytes.add(fragment(id, i, 3, Bytes(368, 1)), kNow));
  EXPECT_LE(by_bytes.pending_bytes(), 368u * 4);
  EXPECT_GE(by_bytes.evicted(), 1u);
}

TEST(Reassembly, UnfinishedMessagesTimeOut) {
  Reassembler r;
  ASSERT_TRUE(r.add(fragment(1, 0, 2, Bytes(368, 1)), kNow));
  ASSERT_TRUE(r.add(fragment(2, 0, 2, Bytes(368, 1)), kNow + 20s));
  r.expire(kNow + REASSEMBLY_TIMEOUT);
  EXPECT_EQ(r.pending_messages(), 2u) << "exactly the time-out is not too long";
  // A later fragment gives up the messages that waited too long first.
  auto out = r.add(fragment(1, 1, 2, Bytes{2}), kNow + REASSEMBLY_TIMEOUT + 1ms);
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out) << "message 1 was given up and starts again";
  EXPECT_EQ(r.expired(), 1u);
  // Message 2, begun at 20 s, is now 1 ms over the time-out and goes. Message 1 was started again
  // later and has waited just 20 s, so it stays.
  r.expire(kNow + 20s + REASSEMBLY_TIMEOUT + 1ms);
  EXPECT_EQ(r.expired(), 2u);
  EXPECT_EQ(r.pending_messages(), 1u);
}

TEST(Reassembly, PendingBytesAreHeldOnTheBudget) {
  // Bytes taken by the session count against the client as well. The client's room of three
  // fragments is the tighter one and decides in this test.
  auto client = std::make_shared<ByteBudget>(368 * 3);
  auto session = ByteBudget::inside(client, 368 * 10);
  {
    Reassembler r({}, session);
    ASSERT_TRUE(r.add(fragment(1, 0, 3, Bytes(368, 1)), kNow));
    ASSERT_TRUE(r.add(fragment(1, 1, 3, Bytes(368, 1)), kNow));
    EXPECT_EQ(client->held(), 368u * 2);
    // A message of its own that would go over gives up the older one.
    ASSERT_TRUE(r.add(fragment(2, 0, 3, Bytes(368, 1)), kNow));
    ASSERT_TRUE(r.add(fragment(2, 1, 3, Bytes(368, 1)), kNow));
    EXPECT_EQ(r.evicted(), 1u);
    EXPECT_EQ(client->held(), 368u * 2);
    // Room taken elsewhere in the client: the fragment is dropped, nothing changes.
    ASSERT_TRUE(client->try_take(368));
    EXPECT_FALSE(r.add(fragment(2, 2, 3, Bytes{3}), kNow));
    EXPECT_EQ(client->held(), 368u * 3);
    client->give_back(368);
    auto done = r.add(fragment(2, 2, 3, Bytes{3}), kNow);
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(client->held(), 0u);
    // Left unfinished on purpose, so the Reassembler still holds bytes when the scope ends.
    ASSERT_TRUE(r.add(fragment(3, 0, 2, Bytes(368, 1)), kNow));
  }
  EXPECT_EQ(client->held(), 0u) << "a session that goes gives its bytes back";
  EXPECT_EQ(session->held(), 0u);
}

TEST(ReplayGuard, RefusesRepeatsAndWhatItCanNoLongerTell) {
  // Room for three nonces, so the fourth pushes one out.
  ReplayGuard guard(3);
  auto nonce = [](std::uint8_t n) {
    ReplayGuard::Nonce out{};
    out.fill(n);
    return out;
  };
  const std::uint64_t now = 1'000'000;
  EXPECT_TRUE(guard.check_and_record(nonce(1), now - 10, now));
  EXPECT_EQ(guard.check_and_record(nonce(1), now - 10, now).error(), "Replayed frame");
  EXPECT_TRUE(guard.check_and_record(nonce(2), now - 5, now));
  EXPECT_TRUE(guard.check_and_record(nonce(3), now - 3, now));
  // Full: the oldest entry goes, and frames stamped before it are refused.
  EXPECT_TRUE(guard.check_and_record(nonce(4), now, now));
  EXPECT_EQ(guard.size(), 3u);
  // Nonce 1 was forgotten, so a repeat of it can no longer be recognised by lookup. Its stamp, now
  // - 11, lies before the dropped entry's now - 10, and that is enough to refuse it.
  EXPECT_EQ(guard.check_and_record(nonce(1), now - 11, now).error(),
            "Frame too old to check for replay");
  // Entries past the age limit are dropped without raising the floor.
  ReplayGuard aging(100);
  EXPECT_TRUE(aging.check_and_record(nonce(7), now, now));
  // At this moment nonce 7 is 300001 ms old, one over the age limit, and is removed, leaving one
  // entry.
  EXPECT_TRUE(aging.check_and_record(nonce(8), now + 300'001, now + 300'001));
  EXPECT_EQ(aging.size(), 1u);
  // Stamped well before nonce 8 but 299999 ms old, so still within the limit: a late frame passes
  // as long as no entry was pushed out for lack of room.
  EXPECT_TRUE(aging.check_and_record(nonce(9), now + 2, now + 300'001));
}

}  // namespace
}  // namespace ovex::oxmip
