/*
 * Exercises channel ids and message queues on their own, with no client or socket. A
 * ChannelManager hands out ids and finds the Channel behind one; tests push messages in with
 * deliver and read them back through the manager by id. run() drives a coroutine to its result,
 * while a read that may have to wait is spawned with use_future, so that the test can act before
 * it collects the outcome.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

#include "oxmip/channel.h"
#include "test_support.h"

namespace ovex::oxmip {
namespace {

class ChannelTest : public testing::AsyncTest {};

TEST_F(ChannelTest, IdsRunFromOneTo255ThenZeroThenRunOut) {
  ChannelManager manager(Uuid::new_v4());
  std::vector<int> ids;
  // Takes all 256 values a one-byte id can have. Ids start at 1, so i = 254 gets 255 and the last
  // open wraps round to 0.
  for (int i = 0; i < 256; ++i) {
    auto id = run(manager.open_channel());
    ASSERT_TRUE(id) << i;
    ids.push_back(*id);
  }
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids[254], 255);
  EXPECT_EQ(ids[255], 0);
  auto refused = run(manager.open_channel());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Maximum number of channels reached");
}

TEST_F(ChannelTest, UnknownOrEmptyChannelsAnswerNothingAtOnce) {
  ChannelManager manager(Uuid::new_v4());
  // Channel 7 was never opened, so recv answers at once. On an open but empty channel it would
  // wait, hence try_recv below.
  EXPECT_FALSE(run(manager.recv(7)).has_value());
  auto id = *run(manager.open_channel());
  EXPECT_FALSE(run(manager.try_recv(id)).has_value());
}

TEST_F(ChannelTest, MessagesComeOutInOrderAndWakeAWaitingReader) {
  ChannelManager manager(Uuid::new_v4());
  auto id = *run(manager.open_channel());
  auto channel = run(manager.get_channel(id));
  // The reader runs on a context of its own, so that the test knows when it
  // has done all it can without a message: then it waits.
  boost::asio::io_context reader;
  auto waiting = boost::asio::co_spawn(reader, manager.recv(id), boost::asio::use_future);
  reader.poll();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(channel->deliver(Bytes{1}));
  ASSERT_TRUE(channel->deliver(Bytes{2}));
  ASSERT_TRUE(channel->deliver(Bytes{3}));
  // run_for returns at once on a context that has stopped, so that state is cleared first in case
  // poll ran out of work.
  reader.restart();
  reader.run_for(ovex::test::kDeadline);
  EXPECT_EQ(ovex::test::get_in_time(waiting, "the waiting reader to wake", std::chrono::seconds(0)),
            Bytes{1});
  EXPECT_EQ(run(manager.try_recv(id)), Bytes{2});
  EXPECT_EQ(run(manager.recv(id)), Bytes{3});
}

TEST_F(ChannelTest, CloseWakesReadersWithNothingAndRefusesLaterMessages) {
  ChannelManager manager(Uuid::new_v4());
  auto id = *run(manager.open_channel());
  auto channel = run(manager.get_channel(id));
  auto waiting = boost::asio::co_spawn(executor(), channel->recv(), boost::asio::use_future);
  // Nothing checks that the reader is already waiting, so the close may come before or after its
  // recv; either order must end with no message.
  run(manager.close_all());
  EXPECT_FALSE(ovex::test::get_in_time(waiting, "the closed channel's reader to wake").has_value());
  EXPECT_FALSE(channel->deliver(Bytes{1}));
}

TEST_F(ChannelTest, AFullQueueDropsNewMessages) {
  Channel channel(1, Uuid::new_v4());
  // One-byte messages with no reader fill the queue by count. The refused message leaves the count
  // as it was.
  for (std::size_t i = 0; i < MAX_QUEUED_MESSAGES; ++i) ASSERT_TRUE(channel.deliver(Bytes{1}));
  EXPECT_FALSE(channel.deliver(Bytes{2}));
  EXPECT_EQ(channel.queued(), MAX_QUEUED_MESSAGES);
}

TEST_F(ChannelTest, AcceptedChannelsAreSkippedByLocalOpens) {
  ChannelManager manager(Uuid::new_v4());
  run(manager.accept_channel(1));
  run(manager.accept_channel(2));
  EXPECT_EQ(*run(manager.open_channel()), 3);
  EXPECT_EQ(run(manager.channel_ids()), (std::vector<std::uint8_t>{1, 2, 3}));
  // Accepting an id again must give back the channel already held, not a new one with an empty
  // queue.
  EXPECT_EQ(run(manager.accept_channel(2)), run(manager.get_channel(2)));
}

}  // namespace
}  // namespace ovex::oxmip
