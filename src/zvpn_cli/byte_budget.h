#pragma once

#include <atomic>
#include <cstddef>

namespace ovex::privacy {

// A bound on bytes held in memory at once for clients (request bodies and
// heads, answers not yet taken), shared by everyone who holds them: all
// connections, or the streams of one connection.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t in_use() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// One request's or answer's share of a server-wide budget and, for a
// multiplexed connection, of that connection's budget; given back when it is
// no longer needed.
class ByteShare {
 public:
  ByteShare() = default;
  ByteShare(ByteBudget& total, ByteBudget* connection) : total_(&total), connection_(connection) {}
  ByteShare(ByteShare&& other) noexcept;
  ByteShare& operator=(ByteShare&& other) noexcept;
  ~ByteShare() { release(); }

  // Takes `bytes` more from both budgets, or nothing when either is short.
  bool grow(std::size_t bytes);
  // Gives back what is beyond `bytes`, or takes what is missing; false, with
  // nothing changed, when what is missing cannot be had.
  bool resize(std::size_t bytes);
  void release();
  std::size_t held() const { return held_; }

 private:
  ByteBudget* total_ = nullptr;
  ByteBudget* connection_ = nullptr;
  std::size_t held_ = 0;
};

}  // namespace ovex::privacy
