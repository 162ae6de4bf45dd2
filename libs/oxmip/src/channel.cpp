/*
 * Holds received messages until a reader takes them, and keeps the tables that lead from a session
 * id to its channels. A message given to deliver() goes straight to the reader that has waited
 * longest; with no reader it is queued and its bytes are charged to the channel's budget until it
 * is popped. A Channel guards its state with a plain mutex and calls readers with that mutex
 * released, while the tables use the coroutine locks of lock_now.h. Closing a channel ends its
 * waiting readers but leaves queued messages readable.
 */
#include "oxmip/channel.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include "core/log.h"
#include "lock_now.h"

namespace ovex::oxmip {

namespace {
constexpr std::string_view kTarget = "oxmip::channel";

// The waiter is taken by value because it is called once and then done with; no value tells the
// reader that the channel closed. Callers release the channel's mutex first, so that code run by
// the waiter may use the channel again without a deadlock.
template <class Waiter>
void complete(Waiter waiter, std::optional<Bytes> value) {
  waiter(std::move(value));
}
}  // namespace

// Messages never read are still charged, so what the budget counts as held is given back here.
Channel::~Channel() {
  budget_->give_back(budget_->held());
}

// The caller holds mutex_ and has seen that the queue is not empty. The size given back is the
// size deliver() took: a message of 1000 bytes charged 1000 and returns 1000.
Bytes Channel::pop_front() {
  Bytes message = std::move(queue_.front());
  queue_.pop_front();
  budget_->give_back(message.size());
  return message;
}

// False means the message was not taken, and it is then still whole in the caller's hands, since
// it is moved from only on the paths that return true.
bool Channel::deliver(Bytes&& message) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  // A reader is parked only while the queue is empty, so handing over directly cannot overtake a
  // queued message. Such a message is never charged to the budget.
  if (!waiters_.empty()) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    complete(std::move(waiter), std::move(message));
    return true;
  }
  // The count is tested first, so that a full queue charges nothing to the budget.
  if (queue_.size() >= MAX_QUEUED_MESSAGES || !budget_->try_take(message.size())) return false;
  queue_.push_back(std::move(message));
  return true;
}

std::optional<Bytes> Channel::try_recv() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  return pop_front();
}

// The queue is looked at before closed_, so messages that came before close() are still read.
// Checking and parking happen under one lock; otherwise a message delivered in between would be
// queued while its reader slept.
void Channel::start_wait(Waiter waiter) {
  std::unique_lock lock(mutex_);
  if (!queue_.empty()) {
    Bytes message = pop_front();
    lock.unlock();
    complete(std::move(waiter), std::move(message));
    return;
  }
  if (closed_) {
    lock.unlock();
    complete(std::move(waiter), std::nullopt);
    return;
  }
  waiters_.push_back(std::move(waiter));
}

boost::asio::awaitable<std::optional<Bytes>> Channel::recv() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                     void(std::optional<Bytes>)>(
      [this](auto handler) {
        // Resume the reader through its own executor, never inside deliver() or close().
        start_wait([h = std::move(handler)](std::optional<Bytes> value) mutable {
          // Fetched before the post() call because the handler is moved into the posted function,
          // and the order in which arguments are evaluated is not fixed.
          auto executor = boost::asio::get_associated_executor(h);
          boost::asio::post(executor, [h = std::move(h), v = std::move(value)]() mutable {
            std::move(h)(std::move(v));
          });
        });
      },
      boost::asio::use_awaitable);
}

void Channel::close() {
  std::deque<Waiter> waiters;
  {
    // closed_ is set in the same locked step that takes the waiters, so no reader can park
    // afterwards and be left waiting.
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) complete(std::move(waiter), std::nullopt);
}

std::size_t Channel::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// The id counter stays locked until the channel is in the table, so two callers cannot pick the
// same id. With the counter at 4 and channel 4 opened by the peer, this returns 5 and leaves 6;
// after 255 the counter wraps to 0.
boost::asio::awaitable<Result<std::uint8_t>> ChannelManager::open_channel() {
  auto next = co_await detail::write_now(next_channel_id_);
  auto channels = co_await detail::write_now(channels_);
  if (channels->size() >= MAX_CHANNELS) co_return fail("Maximum number of channels reached");
  // Skip ids the peer opened on its own; the table has room, so one is free.
  while (channels->contains(*next)) *next = static_cast<std::uint8_t>(*next + 1);
  std::uint8_t id = *next;
  *next = static_cast<std::uint8_t>(id + 1);
  channels->emplace(id, std::make_shared<Channel>(id, session_id_, session_budget_));
  log::info(kTarget, "Session {}: Opened channel {}", session_id_.to_string(), id);
  co_return id;
}

// Known ids are answered under the read lock. A new id needs the write lock, and the table is
// searched again there because another task may have added it in between. The limit holds back new
// ids only; null means it was reached.
boost::asio::awaitable<std::shared_ptr<Channel>> ChannelManager::accept_channel(std::uint8_t id,
                                                                                std::size_t limit) {
  {
    auto channels = co_await detail::read_now(channels_);
    auto it = channels->find(id);
    if (it != channels->end()) co_return it->second;
  }
  auto channels = co_await detail::write_now(channels_);
  if (!channels->contains(id) && channels->size() >= limit) co_return nullptr;
  auto [it, inserted] = channels->try_emplace(id, nullptr);
  if (inserted) {
    it->second = std::make_shared<Channel>(id, session_id_, session_budget_);
    log::info(kTarget, "Session {}: Opened channel {}", session_id_.to_string(), id);
  }
  co_return it->second;
}

boost::asio::awaitable<std::shared_ptr<Channel>> ChannelManager::get_channel(
    std::uint8_t id) const {
  auto channels = co_await detail::read_now(channels_);
  auto it = channels->find(id);
  co_return it == channels->end() ? nullptr : it->second;
}

boost::asio::awaitable<std::vector<std::uint8_t>> ChannelManager::channel_ids() const {
  auto channels = co_await detail::read_now(channels_);
  std::vector<std::uint8_t> ids;
  for (const auto& [id, _] : *channels) ids.push_back(id);
  co_return ids;
}

// No value stands for an unknown channel as well as a closed one. The table lock is released
// before the wait, and the local pointer keeps the channel alive during it.
boost::asio::awaitable<std::optional<Bytes>> ChannelManager::recv(std::uint8_t id) const {
  auto channel = co_await get_channel(id);
  if (!channel) co_return std::nullopt;
  co_return co_await channel->recv();
}

boost::asio::awaitable<std::optional<Bytes>> ChannelManager::try_recv(std::uint8_t id) const {
  auto channel = co_await get_channel(id);
  if (!channel) co_return std::nullopt;
  co_return channel->try_recv();
}

boost::asio::awaitable<void> ChannelManager::close_all() {
  auto channels = co_await detail::read_now(channels_);
  for (const auto& [_, channel] : *channels) channel->close();
}

}  // namespace ovex::oxmip

namespace ovex::oxmip {

boost::asio::awaitable<std::shared_ptr<ChannelManager>> ChannelRegistry::find(
    Uuid session_id) const {
  auto table = co_await detail::read_now(table_);
  auto it = table->find(session_id);
  co_return it == table->end() ? nullptr : it->second.manager;
}

boost::asio::awaitable<std::optional<ChannelRegistry::Entry>> ChannelRegistry::entry(
    Uuid session_id) const {
  auto table = co_await detail::read_now(table_);
  auto it = table->find(session_id);
  if (it == table->end()) co_return std::nullopt;
  co_return it->second;
}

boost::asio::awaitable<void> ChannelRegistry::insert_local(Uuid session_id,
                                                           std::shared_ptr<ByteBudget> budget) {
  auto table = co_await detail::write_now(table_);
  table->insert_or_assign(
      session_id, Entry{std::make_shared<ChannelManager>(session_id, std::move(budget)), true});
}

// An entry already there is kept as it is, local or not, and the budget passed in is then unused.
boost::asio::awaitable<std::shared_ptr<ChannelManager>> ChannelRegistry::ensure_peer(
    Uuid session_id, std::shared_ptr<ByteBudget> budget) {
  auto table = co_await detail::write_now(table_);
  auto [it, inserted] = table->try_emplace(session_id);
  if (inserted)
    it->second = Entry{std::make_shared<ChannelManager>(session_id, std::move(budget)), false};
  co_return it->second.manager;
}

// The entry leaves the table before its channels are closed, so lookups no longer find it and the
// table lock is not held during the closing. An unknown id does nothing, so removing twice is
// harmless.
boost::asio::awaitable<void> ChannelRegistry::remove(Uuid session_id) {
  std::shared_ptr<ChannelManager> manager;
  {
    auto table = co_await detail::write_now(table_);
    auto it = table->find(session_id);
    if (it == table->end()) co_return;
    manager = std::move(it->second.manager);
    table->erase(it);
  }
  co_await manager->close_all();
}

boost::asio::awaitable<void> ChannelRegistry::clear() {
  std::unordered_map<Uuid, Entry> old;
  {
    auto table = co_await detail::write_now(table_);
    old.swap(*table);
  }
  for (auto& [_, entry] : old) co_await entry.manager->close_all();
}

// A copy, so callers can wait between entries without holding the table; the shared managers stay
// usable even if their sessions are removed meanwhile.
boost::asio::awaitable<std::vector<std::pair<Uuid, ChannelRegistry::Entry>>>
ChannelRegistry::entries() const {
  auto table = co_await detail::read_now(table_);
  co_return std::vector<std::pair<Uuid, Entry>>(table->begin(), table->end());
}

}  // namespace ovex::oxmip
