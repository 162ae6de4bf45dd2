// Writes a community that has lived into a data directory, through the
// store's own write paths (the program's community services and Database):
// 60 users, 30 communities, 5,000 posts and 20,000 comments, about 25,000
// records. Used by startup_bench; prints the number of records written.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "plinkor/app_state.h"
#include "plinkor/community_services.h"

namespace {

using namespace ovex;
using namespace ovex::plinkor;

constexpr int kUsers = 60;
constexpr int kCommunities = 30;
constexpr int kPosts = 5000;
constexpr int kCommentsPerPost = 4;

// Turns one coroutine into a blocking call: a private io_context runs it on this thread and the
// outer coroutine moves its result into out, so writes happen strictly one after another.
template <class T>
Result<T> run(boost::asio::awaitable<Result<T>> task) {
  boost::asio::io_context io;
  std::optional<Result<T>> out;
  // With detached, an exception from the task is dropped. Then out stays empty and the caller gets
  // the failed Result below.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      boost::asio::detached);
  io.run();
  return out ? std::move(*out) : Result<T>(fail("the write did not finish"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: community_profile_builder DATA_DIR\n");
    return 2;
  }
  AppState state;
  bool problem = false;
  install_community_services(state, argv[1], [&](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    problem = true;
  });
  auto db = *state.db.blocking_read();
  // Stops before the first write if state holds no database or the callback above was called.
  if (!db || problem) return 1;
  long written = 0;
  // Ends the program at the first failure, so the loops may dereference a result right after it. A
  // full run counts 60 + 30 + 5,000 + 20,000 = 25,090.
  auto check = [&](const auto& result) {
    if (!result) {
      std::fprintf(stderr, "a write failed: %s\n", result.error().c_str());
      std::exit(1);
    }
    ++written;
  };
  std::vector<User> users;
  for (int i = 0; i < kUsers; ++i) {
    auto user = run(db->create_user("user" + std::to_string(i)));
    check(user);
    users.push_back(*user);
  }
  std::vector<Community> communities;
  for (int i = 0; i < kCommunities; ++i) {
    auto community =
        run(db->create_community({"community" + std::to_string(i), "About " + std::to_string(i)}));
    check(community);
    communities.push_back(*community);
  }
  for (int i = 0; i < kPosts; ++i) {
    // 30 divides 60, so user u posts only in community u % 30: users 7 and 37 share community 7.
    auto post = run(db->create_post(
        users[i % kUsers].id,
        {communities[i % kCommunities].id, PostType::Text, "Post " + std::to_string(i),
         "What post " + std::to_string(i) + " says, at some length, as posts do.", std::nullopt}));
    check(post);
    for (int c = 0; c < kCommentsPerPost; ++c) {
      // The commenters are the four users after the author, wrapping at the end of the list, so
      // nobody comments on their own post: post 58 gets users 59, 0, 1 and 2.
      check(run(db->create_comment(users[(i + c + 1) % kUsers].id,
                                   {post->id, std::nullopt, "Comment " + std::to_string(c)})));
    }
  }
  std::printf("%ld\n", written);
  return 0;
}
