#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace ovex {

// A bound on bytes held in memory for outside clients (request bodies and
// heads, answers not yet taken, messages waiting for their readers). Budgets
// nest: one connection's, session's or channel's inside its server's or
// client's, so that one client never holds more than its own share and all of
// them together never more than the whole. A take succeeds only when every
// level has room.
//
// One lock serves a whole tree of budgets, the outermost one's. Taking at one
// level and then rolling back when another is short would let a take that is
// refused in the end hold bytes for a moment, and a second take that fits
// could be refused for them; under the lock no take ever sees another half
// done.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit, std::shared_ptr<ByteBudget> parent = nullptr);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  static std::shared_ptr<ByteBudget> inside(std::shared_ptr<ByteBudget> parent, std::size_t limit) {
    return std::make_shared<ByteBudget>(limit, std::move(parent));
  }

  // All or nothing: false, and nothing taken, when any level would go over.
  bool try_take(std::size_t bytes);
  // Gives back at every level what a take had taken.
  void give_back(std::size_t bytes);

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  // Keeps the outer levels alive for as long as an inner one lives.
  const std::shared_ptr<ByteBudget> parent_;
  ByteBudget* const outermost_;
  std::mutex tree_mutex_;
  std::atomic<std::size_t> held_{0};
};

// One holder's part of a budget (a request's body, an answer), grown as it
// arrives and given back when it is no longer needed. The budget must outlive
// the share.
class ByteShare {
 public:
  ByteShare() = default;
  explicit ByteShare(ByteBudget& budget) : budget_(&budget) {}
  ByteShare(ByteShare&& other) noexcept;
  ByteShare& operator=(ByteShare&& other) noexcept;
  ~ByteShare() { release(); }

  // Takes `bytes` more, or nothing when some level is short.
  bool grow(std::size_t bytes);
  // Gives back what is beyond `bytes`, or takes what is missing; false, with
  // nothing changed, when what is missing cannot be had.
  bool resize(std::size_t bytes);
  void release();
  std::size_t held() const { return held_; }

 private:
  ByteBudget* budget_ = nullptr;
  std::size_t held_ = 0;
};

}  // namespace ovex
