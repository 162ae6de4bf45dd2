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

  // A budget shared fairly by the budgets inside it: its last `reserve`
  // bytes go only to an inner budget that would still hold no more than an
  // even share of the rest (`limit - reserve` over the inner budgets holding
  // anything, the taker counted). Many holders that take room as fast as it
  // frees then cannot keep out a newcomer: they fill the rest between them,
  // and the newcomer, below its share, finds the reserve.
  static std::shared_ptr<ByteBudget> shared_fairly(std::size_t limit, std::size_t reserve);

  // All or nothing: false, and nothing taken, when any level would go over.
  bool try_take(std::size_t bytes);
  // Gives back at every level what a take had taken.
  void give_back(std::size_t bytes);

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  // Whether `child`, an inner budget one level down, may take `bytes` more
  // here. Called with the tree's lock held.
  bool admits(const ByteBudget* child, std::size_t bytes) const;

  const std::size_t limit_;
  // Held only for inner budgets below their even share (see shared_fairly);
  // zero for a budget that does not share fairly.
  std::size_t reserve_ = 0;
  // Inner budgets one level down that hold anything; kept under the tree's
  // lock, and only read for a budget with a reserve.
  std::size_t holding_children_ = 0;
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
