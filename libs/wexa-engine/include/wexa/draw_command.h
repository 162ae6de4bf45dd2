#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/async_rw_lock.h"

namespace ovex::wexa {

// A card to show, or to update when the painter already shows one with this id.
// x and y are the card centre in the painter's clip space.
struct DrawCard {
  std::string id;
  float x = 0.0f;
  float y = 0.0f;
  std::array<float, 3> color{};  // red, green, blue in 0..1
  float resonance = 0.0f;

  friend bool operator==(const DrawCard&, const DrawCard&) = default;
};

// Moves a card the painter shows and sets its resonance; unknown ids are ignored.
struct UpdateCard {
  std::string id;
  float x = 0.0f;
  float y = 0.0f;
  float resonance = 0.0f;

  friend bool operator==(const UpdateCard&, const UpdateCard&) = default;
};

using DrawCommand = std::variant<DrawCard, UpdateCard>;

// The list of painter commands shared by the script runtime, which appends
// after each run, and the painter window, which empties it once per frame.
// The painter never waits: try_drain gives up when the runtime holds the list,
// and the commands stay for the next frame. While no painter drains the list it
// keeps only the newest `capacity` commands, so it cannot grow without bound.
class DrawCommandList {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit DrawCommandList(std::size_t capacity = kDefaultCapacity)
      : capacity_(capacity == 0 ? 1 : capacity) {}

  // Appends in order under the exclusive lock, dropping the oldest past
  // capacity. Answers how many of the given commands were dropped that way,
  // which are those a single append of more than the capacity cannot keep.
  boost::asio::awaitable<std::size_t> append(std::vector<DrawCommand> commands);

  // Without waiting: every pending command in order (possibly none), leaving the
  // list empty; nullopt when the list is locked right now.
  std::optional<std::vector<DrawCommand>> try_drain();

  // A copy of the pending commands, for inspection; nothing is removed.
  boost::asio::awaitable<std::vector<DrawCommand>> snapshot() const;

  // How many commands were dropped for want of room since the list was made.
  boost::asio::awaitable<std::uint64_t> dropped() const;

  std::size_t capacity() const { return capacity_; }

 private:
  struct Pending {
    std::deque<DrawCommand> commands;
    std::uint64_t dropped = 0;
  };

  std::size_t capacity_;
  AsyncRwLock<Pending> pending_;
};

}  // namespace ovex::wexa
