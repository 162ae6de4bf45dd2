/*
 * Carries draw commands from the script runtime to the painter through one deque behind an async
 * lock: append and the two readers suspend until they get it, while try_drain gives up at once.
 */
#include "wexa/draw_command.h"

namespace ovex::wexa {

boost::asio::awaitable<std::size_t> DrawCommandList::append(std::vector<DrawCommand> commands) {
  const std::size_t given = commands.size();
  auto pending = co_await pending_.write();
  for (auto& command : commands) {
    pending->commands.push_back(std::move(command));
    // Checked after each push, so the deque passes capacity by at most one command.
    if (pending->commands.size() > capacity_) {
      pending->commands.pop_front();
      ++pending->dropped;
    }
  }
  // With capacity 3 and 2 already waiting, appending 5 adds 4 to `dropped` but answers 2, the part
  // of this batch that was lost.
  co_return given > capacity_ ? given - capacity_ : 0;
}

std::optional<std::vector<DrawCommand>> DrawCommandList::try_drain() {
  auto pending = pending_.try_write();
  if (!pending) return std::nullopt;
  std::vector<DrawCommand> drained(std::make_move_iterator((*pending)->commands.begin()),
                                   std::make_move_iterator((*pending)->commands.end()));
  (*pending)->commands.clear();
  return drained;
}

boost::asio::awaitable<std::vector<DrawCommand>> DrawCommandList::snapshot() const {
  auto pending = co_await pending_.read();
  co_return std::vector<DrawCommand>(pending->commands.begin(), pending->commands.end());
}

boost::asio::awaitable<std::uint64_t> DrawCommandList::dropped() const {
  auto pending = co_await pending_.read();
  co_return pending->dropped;
}

}  // namespace ovex::wexa
