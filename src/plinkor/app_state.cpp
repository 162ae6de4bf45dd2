/*
 * Hands out the community services held in AppState's slots. A getter copies the slot's shared
 * pointer under the slot's read lock and drops that lock before returning, so callers work on a
 * handle that stays alive even if the slot is refilled. An empty slot becomes an error text, which
 * for the database and the neural engine also carries the store's recorded problem. local_user
 * builds on these pieces to find or create the profile's one user.
 */
#include "plinkor/app_state.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ovex::plinkor {

namespace {

template <class Handle>
boost::asio::awaitable<Result<Handle>> take(const AsyncRwLock<Handle>& slot, const char* missing) {
  Handle handle;
  {
    // The guard lives only in this block, so the lock is already released when the handle is
    // tested and returned; the copied pointer keeps the service alive from here on.
    auto held = co_await slot.read();
    handle = *held;
  }
  if (!handle) co_return fail(missing);
  co_return handle;
}

boost::asio::awaitable<std::string> with_store_problem(const AppState& state, std::string text) {
  auto problem = co_await state.store_problem.read();
  // An empty problem leaves the text as it is, so the bare "not initialized" wording means that no
  // problem was recorded.
  if (!problem->empty()) text += ": " + *problem;
  co_return text;
}

// A slot that the store's file fills: its text says why it is empty.
template <class Handle>
boost::asio::awaitable<Result<Handle>> take_stored(const AppState& state,
                                                   const AsyncRwLock<Handle>& slot,
                                                   const char* missing) {
  auto handle = co_await take(slot, missing);
  if (handle) co_return handle;
  auto text = co_await with_store_problem(state, missing);
  co_return fail(text);
}

// "user_" and the milliseconds since 1970 in base 36, lower case.
std::string new_username() {
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  std::string digits;
  // Digits come out lowest first, hence the insertion at the front: 71 gives 'z' (35), then '1',
  // so "1z". The do-while makes 0 come out as "0" instead of no digits at all.
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ms % 36]);
    ms /= 36;
  } while (ms != 0);
  return "user_" + digits;
}

}  // namespace

std::string PeerAddress::to_string() const {
  // Brackets keep the colons inside an IPv6 address apart from the one before the port.
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

boost::asio::awaitable<std::string> db_missing_text(const AppState& state) {
  return with_store_problem(state, "Database not initialized");
}

boost::asio::awaitable<Result<Shared<Database>>> get_db(const AppState& state) {
  return take_stored(state, state.db, "Database not initialized");
}

boost::asio::awaitable<Shared<PlinkorOxmIPNode>> started_p2p_node(const AppState& state) {
  {
    // Held while the program starts its node: a page that asks first waits for it.
    [[maybe_unused]] auto starting = co_await state.p2p_starting.read();
  }
  auto slot = co_await state.p2p_node.read();
  co_return *slot;
}

boost::asio::awaitable<Result<SharedLocked<NeuralEngine>>> get_neural_engine(
    const AppState& state) {
  return take_stored(state, state.neural_engine, "Neural engine not initialized");
}

boost::asio::awaitable<Result<std::optional<User>>> local_user(const AppState& state) {
  Shared<Identity> identity;
  {
    auto slot = co_await state.identity.read();
    identity = *slot;
  }
  // No identity is a successful empty answer, while a missing store below is an error, so callers
  // can tell the two apart.
  if (!identity) co_return std::optional<User>{};
  auto db = co_await get_db(state);
  if (!db) co_return fail(db.error());
  const Uuid id = identity->user_id();
  if (auto user = co_await (*db)->get_user(id)) co_return user;
  // Two first asks at once make one user: the store answers the second with
  // the record the first stored under the id.
  auto made = co_await (*db)->create_user(new_username(), id);
  if (!made) co_return fail(made.error());
  co_return std::optional<User>(std::move(*made));
}

boost::asio::awaitable<Result<SharedLocked<NeuroResonanceNetwork>>> get_neuroresonance(
    const AppState& state) {
  return take(state.neuroresonance, "NeuroResonance network not initialized");
}

boost::asio::awaitable<Result<SharedLocked<SemanticSearch>>> get_semantic_search(
    const AppState& state) {
  return take(state.semantic_search, "Semantic search not initialized");
}

}  // namespace ovex::plinkor
