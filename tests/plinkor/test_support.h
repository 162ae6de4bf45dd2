#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "plinkor/db.h"
#include "support/eventually.h"

namespace ovex::plinkor::testing {

// Runs one coroutine to its end on a private io_context and hands back its value.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      boost::asio::detached);
  ovex::test::run_in_time(io, "a task to end");
  return std::move(*out);
}

inline void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await std::move(task);
        done = true;
      },
      boost::asio::detached);
  ovex::test::run_in_time(io, "a task to end");
  if (!done) throw std::logic_error("task did not finish");
}

// Runs a store write that must succeed and hands back what it answered.
template <class T>
T ok(boost::asio::awaitable<Result<T>> task) {
  auto result = run(std::move(task));
  if (!result) throw std::runtime_error("the write failed: " + result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Puts a post into the store's map as it is, figures included, for fixtures
// that need a post no command or peer could make (a given score, a date).
inline void plant(Database& db, const Post& post) {
  (*db.posts()->blocking_write())[post.id] = post;
}

// The key of a peer, for records that come from one.
inline PeerKey peer_key(std::uint8_t fill) {
  PeerKey key;
  key.fill(fill);
  return key;
}

inline Uuid id(std::string_view text) {
  return *Uuid::parse(text);
}
inline Timestamp at(std::string_view rfc3339) {
  return *parse_rfc3339(rfc3339);
}

}  // namespace ovex::plinkor::testing
