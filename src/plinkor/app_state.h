#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/async_rw_lock.h"
#include "core/result.h"
#include "plinkor/db.h"
#include "plinkor/embeddings.h"
#include "plinkor/neural.h"
#include "plinkor/neuroresonance.h"
#include "plinkor/p2p.h"
#include "plinkor/peer_book.h"

namespace ovex::plinkor {

template <class Service>
using Shared = std::shared_ptr<Service>;
template <class Service>
using SharedLocked = std::shared_ptr<AsyncRwLock<Service>>;

// Where every community service is found. Each slot has its own lock, which
// guards only which service the slot holds; an empty pointer is an empty slot.
// The engines sit behind a second lock of their own; the store locks its maps,
// and the node and the sync engine lock themselves. All slots start empty.
struct AppState {
  AsyncRwLock<bool> initialized{false};
  AsyncRwLock<Shared<Identity>> identity;
  AsyncRwLock<Shared<PlinkorOxmIPNode>> p2p_node;
  AsyncRwLock<Shared<Database>> db;
  AsyncRwLock<SharedLocked<NeuroResonanceNetwork>> neuroresonance;
  AsyncRwLock<SharedLocked<NeuralEngine>> neural_engine;
  AsyncRwLock<SharedLocked<SemanticSearch>> semantic_search;
  AsyncRwLock<Shared<SyncEngine>> sync_engine;
  AsyncRwLock<Shared<SettingsService>> settings_service;

  // Why the store and the neural engine are missing when the store's file could
  // not be opened at start (empty otherwise); their commands give it after their
  // "not initialized" text.
  AsyncRwLock<std::string> store_problem;

  // The peers the user added, kept in the profile so that the node dials them
  // again after a restart; empty when nothing keeps them (then peers are
  // remembered for the run only).
  AsyncRwLock<Shared<PeerBook>> peer_book;

  // Held for writing while the program starts its node, so that the peer
  // commands of a page that loads first wait for it, as the store's wait for
  // the store; read through started_p2p_node.
  AsyncRwLock<bool> p2p_starting{false};
};

// The node once the program's start of it has ended (none when there is no node).
boost::asio::awaitable<Shared<PlinkorOxmIPNode>> started_p2p_node(const AppState& state);

// "Database not initialized", followed by the store's problem when there is one.
boost::asio::awaitable<std::string> db_missing_text(const AppState& state);

// A new handle to the slot's service, taken under the slot's read lock and
// released before the caller uses it; or the slot's "not initialized" text.
boost::asio::awaitable<Result<Shared<Database>>> get_db(const AppState& state);
boost::asio::awaitable<Result<SharedLocked<NeuralEngine>>> get_neural_engine(const AppState& state);

// The profile's own user: the store's user whose id is the identity's, so the
// page, the peers and the live pages all speak of one user. It is made the
// first time it is asked for, named as the page names a new user
// ("user_" and the time in base 36), and kept; none while the identity is not
// known. Fails when the store is missing or refuses the write.
boost::asio::awaitable<Result<std::optional<User>>> local_user(const AppState& state);
boost::asio::awaitable<Result<SharedLocked<NeuroResonanceNetwork>>> get_neuroresonance(
    const AppState& state);
boost::asio::awaitable<Result<SharedLocked<SemanticSearch>>> get_semantic_search(
    const AppState& state);

}  // namespace ovex::plinkor
