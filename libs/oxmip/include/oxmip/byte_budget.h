#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ovex::oxmip {

// Received bytes a client holds for its readers: whole messages waiting on a
// channel and fragments waiting for the rest of their message. Budgets nest (a
// channel's inside its session's, inside its IP address's, inside the client's)
// and a take succeeds only when every level has room, so a peer never holds
// more than its session's share, one address never more than its own, and all
// peers together never more than the client's.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit, std::shared_ptr<ByteBudget> parent = nullptr)
      : limit_(limit), parent_(std::move(parent)) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  static std::shared_ptr<ByteBudget> inside(std::shared_ptr<ByteBudget> parent, std::size_t limit) {
    return std::make_shared<ByteBudget>(limit, std::move(parent));
  }

  // All or nothing: false, and nothing taken, when any level would go over.
  bool try_take(std::size_t bytes) {
    if (held_.fetch_add(bytes) + bytes > limit_) {
      held_.fetch_sub(bytes);
      return false;
    }
    if (parent_ && !parent_->try_take(bytes)) {
      held_.fetch_sub(bytes);
      return false;
    }
    return true;
  }
  void give_back(std::size_t bytes) {
    held_.fetch_sub(bytes);
    if (parent_) parent_->give_back(bytes);
  }

  std::size_t held() const { return held_.load(); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  const std::shared_ptr<ByteBudget> parent_;
  std::atomic<std::size_t> held_{0};
};

// The largest message a receiver rebuilds: 2849 fragments of 368 bytes.
inline constexpr std::uint32_t MAX_FRAGMENTS = 2849;
inline constexpr std::size_t MAX_MESSAGE_SIZE = std::size_t{MAX_FRAGMENTS} * 368;
// What one channel, one session, one IP address and the whole client may hold
// (see README). An address holds two sessions' worth, so that one peer that
// fills its session leaves as much for another behind the same address.
inline constexpr std::size_t CHANNEL_HELD_LIMIT = 2 * MAX_MESSAGE_SIZE;
inline constexpr std::size_t SESSION_HELD_LIMIT = 4 * MAX_MESSAGE_SIZE;
inline constexpr std::size_t ADDRESS_HELD_LIMIT = 2 * SESSION_HELD_LIMIT;
inline constexpr std::size_t CLIENT_HELD_LIMIT = 32 * MAX_MESSAGE_SIZE;

}  // namespace ovex::oxmip
