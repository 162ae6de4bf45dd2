#include "plinkor/app_state.h"

#include <fmt/format.h>

namespace ovex::plinkor {

namespace {

template <class Handle>
boost::asio::awaitable<Result<Handle>> take(const AsyncRwLock<Handle>& slot, const char* missing) {
  Handle handle;
  {
    auto held = co_await slot.read();
    handle = *held;
  }
  if (!handle) co_return fail(missing);
  co_return handle;
}

boost::asio::awaitable<std::string> with_store_problem(const AppState& state, std::string text) {
  auto problem = co_await state.store_problem.read();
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

}  // namespace

std::string PeerAddress::to_string() const {
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

boost::asio::awaitable<std::string> db_missing_text(const AppState& state) {
  return with_store_problem(state, "Database not initialized");
}

boost::asio::awaitable<Result<Shared<Database>>> get_db(const AppState& state) {
  return take_stored(state, state.db, "Database not initialized");
}

boost::asio::awaitable<Result<SharedLocked<NeuralEngine>>> get_neural_engine(
    const AppState& state) {
  return take_stored(state, state.neural_engine, "Neural engine not initialized");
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
