#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "oxmip/client.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

using namespace std::chrono_literals;
using testing::loopback;
using testing::random_bytes;

// Drops every `nth` packet of the given type that a client sends, as a lossy
// link would; the count is the client's own, so what is lost is the same in
// every run.
std::function<bool(const OxmIPPacket&)> drop_every(int nth, PacketType type) {
  auto count = std::make_shared<std::atomic<int>>(0);
  return [=](const OxmIPPacket& packet) {
    return packet.packet_type == type && count->fetch_add(1) % nth == nth - 1;
  };
}

// A message that names itself: its number, then filler up to `size` bytes.
Bytes numbered_message(int number, std::size_t size) {
  Bytes message = random_bytes(size, static_cast<unsigned>(number));
  const std::string label = std::to_string(number) + ":";
  std::copy(label.begin(), label.end(), message.begin());
  return message;
}

int number_of(const Bytes& message) {
  std::string text(message.begin(), message.end());
  return std::stoi(text.substr(0, text.find(':')));
}

// Sends messages 0 to count - 1, each of size_of(n) bytes, one after another.
boost::asio::awaitable<Result<void>> send_numbered(std::shared_ptr<OxmIPClient> client,
                                                   Uuid session, std::uint8_t channel, int count,
                                                   std::size_t (*size_of)(int)) {
  for (int n = 0; n < count; ++n) {
    auto sent = co_await client->send(session, channel, numbered_message(n, size_of(n)));
    if (!sent) co_return sent;
  }
  co_return Result<void>{};
}

class DeliveryTest : public testing::ClientsTest {
 protected:
  std::shared_ptr<OxmIPClient> make_client_with(
      TransportOptions transport, std::shared_ptr<const Clock> clock = system_clock()) {
    ClientOptions options{executor(), clock};
    options.transport = std::move(transport);
    auto client = OxmIPClient::create(loopback(0), options);
    auto started = run(client->start());
    EXPECT_TRUE(started) << started.error();
    clients_.push_back(client);
    return client;
  }

  // Takes every message the receiver has for the session into `got`, by number.
  void drain(OxmIPClient& receiver, const Uuid& id, std::uint8_t channel) {
    while (auto message = run(receiver.try_recv(id, channel))) got_[number_of(*message)] += 1;
  }

  // Waits until `count` distinct messages have arrived.
  bool receive_all(OxmIPClient& receiver, const Uuid& id, std::uint8_t channel, std::size_t count) {
    const bool all = eventually([&] {
      drain(receiver, id, channel);
      return got_.size() == count;
    });
    if (!all) ADD_FAILURE() << got_.size() << " of " << count << " arrived";
    return all;
  }

  std::size_t unacked(OxmIPClient& sender, const Uuid& id) {
    auto session = run(sender.session_manager()->get_session(id));
    return session ? session->blocking_read()->unacked.size() : 0;
  }

  DeliveryStats delivery(OxmIPClient& sender, const Uuid& id) {
    return run(sender.session_manager()->get_stats(id))->delivery;
  }

  std::map<int, int> got_;
};

// One in five Data packets and one in five acknowledgements lost: every
// message, of one fragment or of several, still arrives, and only once.
TEST_F(DeliveryTest, EveryMessageArrivesOnceOverALossyPath) {
  TransportOptions lossy_data;
  lossy_data.drop_outgoing = drop_every(5, PacketType::Data);
  TransportOptions lossy_acks;
  lossy_acks.drop_outgoing = drop_every(5, PacketType::DataAck);
  auto a = make_client_with(lossy_data);
  auto b = make_client_with(lossy_acks);
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));

  constexpr int kMessages = 1000;
  // Every third message spans three fragments, the rest one.
  auto sending = boost::asio::co_spawn(
      executor(),
      send_numbered(a, id, channel, kMessages,
                    [](int n) -> std::size_t { return n % 3 == 0 ? 900 : 60; }),
      boost::asio::use_future);

  ASSERT_TRUE(receive_all(*b, id, channel, kMessages));
  auto sent = ovex::test::get_in_time(std::move(sending), "the sends to end");
  ASSERT_TRUE(sent) << sent.error();
  // Once the sender has its answers nothing is sent again; whatever copy was
  // still on its way has been handled by then.
  ASSERT_TRUE(
      eventually([&] { return unacked(*a, id) == 0 && b->transport().datagram_handlers() == 0; }));
  drain(*b, id, channel);
  for (const auto& [number, times] : got_) EXPECT_EQ(times, 1) << "message " << number;
  const auto figures = delivery(*a, id);
  EXPECT_GT(figures.data_resent, 0u) << "the lost packets went again";
  EXPECT_EQ(figures.data_given_up, 0u);
  EXPECT_EQ(figures.data_acked, figures.data_sent);
}

// A reader that falls behind holds the sender up instead of losing what
// does not fit: once it reads again, every message arrives, once.
TEST_F(DeliveryTest, AReceiverWhoseChannelIsFullTakesEveryMessageOnceItDrains) {
  auto a = make_client();
  auto b = make_client();
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));

  // More than the channel's share of bytes: about a third must wait.
  constexpr int kMessages = 3000;
  static_assert(kMessages * 1000 > CHANNEL_HELD_LIMIT);
  auto sending = boost::asio::co_spawn(
      executor(), send_numbered(a, id, channel, kMessages, [](int) -> std::size_t { return 1000; }),
      boost::asio::use_future);

  ASSERT_TRUE(eventually([&] { return b->transport().deferred_data() > 0; }))
      << "the receiver ran out of room";
  EXPECT_EQ(b->transport().dropped_data(), 0u);
  ASSERT_TRUE(receive_all(*b, id, channel, kMessages));
  auto sent = ovex::test::get_in_time(std::move(sending), "the sends to end");
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] { return unacked(*a, id) == 0; }));
  drain(*b, id, channel);
  for (const auto& [number, times] : got_) EXPECT_EQ(times, 1) << "message " << number;
  EXPECT_EQ(delivery(*a, id).data_given_up, 0u);
}

// A peer that takes the message but never answers: the sender sends it again
// a bounded number of times, then gives it up and says so, once per message.
TEST_F(DeliveryTest, APeerThatNeverAcknowledgesCostsBoundedResendsAndIsGivenUp) {
  auto clock = std::make_shared<ManualClock>(system_clock()->unix_millis());
  std::mutex told_mutex;
  std::vector<GivenUpData> told;
  TransportOptions sender;
  sender.on_given_up = [&](const GivenUpData& given_up) {
    std::lock_guard lock(told_mutex);
    told.push_back(given_up);
  };
  TransportOptions mute;
  mute.drop_outgoing = [](const OxmIPPacket& packet) {
    return packet.packet_type == PacketType::DataAck;
  };
  auto a = make_client_with(sender, clock);
  auto b = make_client_with(mute);
  auto id = *run(a->connect(b->local_address()));
  auto channel = *run(a->open_channel(id));
  ASSERT_TRUE(run(a->send(id, channel, numbered_message(7, 500))));

  // Well past the time a packet is kept, in steps shorter than any time-out.
  for (auto waited = 0ms; waited <= DELIVERY_TIMEOUT + 1s; waited += 100ms) {
    clock->advance(100ms);
    run(a->transport().resend_due());
  }
  const auto figures = delivery(*a, id);
  EXPECT_EQ(figures.data_sent, 2u);
  EXPECT_EQ(figures.data_given_up, 2u);
  EXPECT_EQ(figures.messages_given_up, 1u);
  // 0.2 s doubling to 2 s until the packet is given up: about once every
  // 2 s each, never more than once a step.
  EXPECT_GT(figures.data_resent, 2u);
  EXPECT_LE(figures.data_resent, 2u * (DELIVERY_TIMEOUT / MAX_RESEND_TIMEOUT + 5));
  EXPECT_EQ(unacked(*a, id), 0u);
  {
    std::lock_guard lock(told_mutex);
    ASSERT_EQ(told.size(), 1u) << "one word per message, not per packet";
    EXPECT_EQ(told[0].session_id, id);
    EXPECT_EQ(told[0].channel_id, channel);
  }
  // The receiver took the message once, whatever number of copies came.
  ASSERT_TRUE(eventually([&] {
    drain(*b, id, channel);
    return !got_.empty();
  }));
  ASSERT_TRUE(eventually([&] { return b->transport().datagram_handlers() == 0; }));
  drain(*b, id, channel);
  EXPECT_EQ(got_, (std::map<int, int>{{7, 1}}));
}

}  // namespace
}  // namespace ovex::oxmip
