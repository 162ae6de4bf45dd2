#pragma once

#include <atomic>
#include <cstddef>

namespace ovex::privacy {

// A bound on request body bytes held in memory at once, shared by everyone
// who holds them (all connections, or the streams of one connection).
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t in_use() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// One request's share of the total budget and, for a multiplexed connection,
// of that connection's budget; given back when the request no longer needs it.
class BodyShare {
 public:
  BodyShare() = default;
  BodyShare(BodyBudget& total, BodyBudget* connection) : total_(&total), connection_(connection) {}
  BodyShare(BodyShare&& other) noexcept;
  BodyShare& operator=(BodyShare&& other) noexcept;
  ~BodyShare() { release(); }

  // Takes `bytes` more from both budgets, or nothing when either is short.
  bool grow(std::size_t bytes);
  void release();
  std::size_t held() const { return held_; }

 private:
  BodyBudget* total_ = nullptr;
  BodyBudget* connection_ = nullptr;
  std::size_t held_ = 0;
};

}  // namespace ovex::privacy
