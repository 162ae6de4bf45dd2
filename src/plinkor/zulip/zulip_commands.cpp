/*
 * Runs the page's chat commands against one shared Zulip client. zulip_connect builds a client and
 * swaps it into the state; the request commands go through with_client, which takes a reference to
 * the current client, makes one call on it and turns the reply into JSON. A request made before
 * the first connect fails without a call. A failed call comes back as an error text that starts
 * with the command's own prefix.
 */
#include "plinkor/zulip/zulip_commands.h"

#include "ipc/router.h"

#include <string_view>
#include <utility>

namespace ovex::plinkor::zulip {

namespace {

// The shared sequence of the request commands. `call` starts the operation on
// the held client; `answer` turns its reply into the page's result.
// Everything is taken by value: the frame outlives the caller's arguments.
// The lock is held only to take the client: a server that is slow to answer
// must not hold up `zulip_is_connected`, the other requests or a new
// connection behind it. The request keeps its own reference, so it finishes
// with the client it started on even when a connect replaces it meanwhile.
template <class Call, class Answer>
boost::asio::awaitable<Result<Json>> with_client(SharedZulipState state, std::string_view prefix,
                                                 Call call, Answer answer) {
  // Declared outside the block so that this reference outlives the guard: the block's end releases
  // the lock, while the client stays alive in the frame until the call has finished.
  std::shared_ptr<const ZulipClient> client;
  {
    auto guard = co_await state->read();
    client = guard->client;
  }
  if (!client) co_return fail("Not connected to Zulip");
  // `call` and the strings it captured live in this frame, so references to them stay good until
  // the reply is in.
  auto reply = co_await call(*client);
  // The prefix is a view and must point to text that outlives the coroutine; the callers pass
  // string literals. A client error "timeout" under zulip_get_streams becomes "Failed to get
  // streams: timeout".
  if (!reply) co_return fail(std::string(prefix) + reply.error().text);
  co_return answer(*reply);
}

}  // namespace

// Success means that a client was built and stored; no reply from the server is awaited here. Of
// two connects that overlap, the one that takes the write lock last stays.
boost::asio::awaitable<Result<Json>> zulip_connect(std::string base_url, std::string email,
                                                   std::string api_key, SharedZulipState state) {
  ZulipClientSettings settings;
  {
    auto guard = co_await state->read();
    settings = guard->client_settings;
  }
  // Built before the exclusive lock so requests in flight are only held up by
  // the swap itself.
  auto built =
      ZulipClient::create(base_url, std::move(email), std::move(api_key), std::move(settings));
  // Returning here leaves the state untouched, so a failed attempt keeps the client that was there
  // before.
  if (!built) co_return fail("Failed to create Zulip client: " + built.error().text);
  auto client = std::make_shared<const ZulipClient>(std::move(*built));

  // Receives the replaced client. It sits outside the block so that, if it holds the last
  // reference, the client is destroyed after the exclusive lock is released.
  std::shared_ptr<const ZulipClient> previous;
  Json answer;
  {
    auto guard = co_await state->write();
    previous = std::exchange(guard->client, std::move(client));
    answer = "Connected to Zulip at " + base_url;
  }
  co_return answer;
}

boost::asio::awaitable<Result<Json>> zulip_is_connected(SharedZulipState state) {
  auto guard = co_await state->read();
  co_return Json(guard->client != nullptr);
}

// Not a coroutine itself: it hands back with_client's awaitable, whose frame owns the state and
// both lambdas. The request commands below do the same.
boost::asio::awaitable<Result<Json>> zulip_get_streams(SharedZulipState state) {
  return with_client(
      std::move(state),
      "Failed to get streams: ", [](const ZulipClient& c) { return c.get_streams(); },
      [](const GetStreamsResponse& reply) {
        Json streams = Json::array();
        for (const auto& stream : reply.streams) streams.push_back(to_json(stream));
        return streams;
      });
}

boost::asio::awaitable<Result<Json>> zulip_subscribe_stream(std::string stream_name,
                                                            SharedZulipState state) {
  // Built before the name is moved into the call, since both need it: "general" gives "Subscribed
  // to general".
  Json answer = "Subscribed to " + stream_name;
  return with_client(
      std::move(state), "Failed to subscribe: ",
      [name = std::move(stream_name)](const ZulipClient& c) { return c.subscribe_stream(name); },
      [answer = std::move(answer)](const SortedJson&) { return answer; });
}

boost::asio::awaitable<Result<Json>> zulip_get_messages(std::string stream_name,
                                                        std::string topic_name,
                                                        std::int32_t num_before,
                                                        std::int32_t num_after,
                                                        SharedZulipState state) {
  return with_client(
      std::move(state), "Failed to get messages: ",
      [stream = std::move(stream_name), topic = std::move(topic_name), num_before, num_after](
          const ZulipClient& c) { return c.get_messages(stream, topic, num_before, num_after); },
      [](const GetMessagesResponse& reply) {
        Json messages = Json::array();
        for (const auto& message : reply.messages) messages.push_back(to_json(message));
        return messages;
      });
}

// Answers the new message's id as a JSON number; the reply's other fields are dropped.
boost::asio::awaitable<Result<Json>> zulip_send_message(std::string stream_name, std::string topic,
                                                        std::string content,
                                                        SharedZulipState state) {
  return with_client(
      std::move(state), "Failed to send message: ",
      [stream = std::move(stream_name), topic = std::move(topic), content = std::move(content)](
          const ZulipClient& c) { return c.send_message(stream, topic, content); },
      [](const SendMessageResponse& reply) { return Json(reply.id); });
}

boost::asio::awaitable<Result<Json>> zulip_add_reaction(std::int64_t message_id, std::string emoji,
                                                        SharedZulipState state) {
  return with_client(
      std::move(state), "Failed to add reaction: ",
      [message_id, emoji = std::move(emoji)](const ZulipClient& c) {
        return c.add_reaction(message_id, emoji);
      },
      [](const SortedJson&) { return Json("Reaction added"); });
}

boost::asio::awaitable<Result<Json>> zulip_remove_reaction(std::int64_t message_id,
                                                           std::string emoji,
                                                           SharedZulipState state) {
  return with_client(
      std::move(state), "Failed to remove reaction: ",
      [message_id, emoji = std::move(emoji)](const ZulipClient& c) {
        return c.remove_reaction(message_id, emoji);
      },
      [](const SortedJson&) { return Json("Reaction removed"); });
}

// The strings are the command names and do not follow the functions: renaming a function leaves
// its command as it was.
void register_zulip_commands(ovex::ipc::CommandRouter& router) {
  router.add_async("zulip_connect", &zulip_connect);
  router.add_async("zulip_is_connected", &zulip_is_connected);
  router.add_async("zulip_get_streams", &zulip_get_streams);
  router.add_async("zulip_subscribe_stream", &zulip_subscribe_stream);
  router.add_async("zulip_get_messages", &zulip_get_messages);
  router.add_async("zulip_send_message", &zulip_send_message);
  router.add_async("zulip_add_reaction", &zulip_add_reaction);
  router.add_async("zulip_remove_reaction", &zulip_remove_reaction);
}

}  // namespace ovex::plinkor::zulip
