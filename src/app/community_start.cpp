#include "app/community_start.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "browser_data/store_worker.h"
#include "core/runtime.h"
#include "plinkor/community_services.h"
#include "plinkor/local_identity.h"
#include "plinkor/p2p/p2p_commands.h"
#include "shell/credential_store.h"

namespace ovex::app {

namespace {

void print_err(std::string_view line) {
  std::cerr << line << '\n' << std::flush;
}

// The identity's secret, kept where the pages keep theirs.
class CredentialSlot final : public plinkor::SecretSlot {
 public:
  explicit CredentialSlot(std::string name) : name_(std::move(name)) {}
  void load(Found found) override { shell::CredentialStore::get(name_, std::move(found)); }
  void save(std::string secret, Done done) override {
    shell::CredentialStore::set(name_, secret, std::move(done));
  }

 private:
  std::string name_;
};

// The node runs from the start of the program, so that the peers kept from
// earlier runs are dialled and peers can reach this copy before any page asks.
// It starts once the identity is known (or known to be missing): its key is
// derived from the identity, so that peers know this copy again after a restart.
// A credential store that never answers (one waiting for an unlock nobody
// gives) must not keep the node from starting for good.
constexpr auto kIdentityWait = std::chrono::seconds(10);

// A slot held for writing from the start until what fills it is known: the
// identity until it is read (or the wait for it ends), as the store's slots
// are until the store is read, so that a page that asks for the profile's user
// at start waits for it instead of making a user of its own; the node's gate
// until the node has started, so that the peer panel waits for it instead of
// being told there is no node.
template <class Value>
class HeldSlot {
 public:
  using Guard = typename AsyncRwLock<Value>::WriteGuard;
  // Nothing else holds the slot at start, so taking it never waits.
  explicit HeldSlot(AsyncRwLock<Value>& slot) : guard_(slot.blocking_write()) {}
  // The guard while it is still held here; letting it go frees the slot.
  std::optional<Guard> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(guard_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<Guard> guard_;
};

using HeldIdentity = HeldSlot<std::shared_ptr<plinkor::Identity>>;
using HeldNodeGate = HeldSlot<bool>;

struct StartHolds {
  explicit StartHolds(plinkor::AppState& state)
      : identity(state.identity), node_gate(state.p2p_starting) {}
  HeldIdentity identity;
  HeldNodeGate node_gate;
};

boost::asio::awaitable<void> start_node(std::shared_ptr<plinkor::AppState> state,
                                        std::shared_ptr<plinkor::LocalIdentity> identity,
                                        std::shared_ptr<std::atomic<bool>> started_once,
                                        std::shared_ptr<StartHolds> held) {
  const bool known = identity != nullptr;
  if (identity) {
    if (auto guard = held->identity.take()) {
      **guard = std::move(identity);
    } else {
      auto slot = co_await state->identity.write();
      *slot = std::move(identity);
    }
    // The profile's user exists from the start, so the live pages find it
    // before any page has asked for it.
    if (auto user = co_await plinkor::local_user(*state); !user)
      print_err("[Plinkor] The profile's user was not made: " + user.error());
  } else {
    held->identity.take();
  }
  if (started_once->exchange(true)) {
    // The node had to start with a key of this run only: peers would refuse
    // this run's posts as another key's, and a peer new to the user would
    // bind the user to that key for good. It starts again with the identity's.
    if (!known) co_return;
    print_err("[Plinkor] The identity has come; the peer-to-peer node starts again with its key");
    auto restarted = co_await plinkor::restart_p2p_network(state, plinkor::kCommunityP2pPort);
    if (!restarted)
      print_err("[Plinkor] The peer-to-peer node did not start again: " + restarted.error());
    co_return;
  }
  auto started = co_await plinkor::start_p2p_network(state, plinkor::kCommunityP2pPort);
  held->node_gate.take();
  if (!started) print_err("[Plinkor] The peer-to-peer node did not start: " + started.error());
}

boost::asio::awaitable<void> start_node_unless_started(
    std::shared_ptr<plinkor::AppState> state, std::shared_ptr<std::atomic<bool>> started_once,
    std::shared_ptr<StartHolds> held) {
  boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, kIdentityWait);
  co_await wait.async_wait(boost::asio::use_awaitable);
  if (started_once->load()) co_return;
  print_err(
      "[Plinkor] The credential store has not answered; the peer-to-peer node starts "
      "with a key of this run only");
  co_await start_node(std::move(state), nullptr, std::move(started_once), std::move(held));
}

// The work is shared, not moved, into the task and the job: each only calls it.
boost::asio::awaitable<void> read_community_files(std::shared_ptr<std::function<void()>> work) {
  std::shared_ptr<std::function<void()>> job = work;
  auto read = co_await browser_data::StoreWorker::shared().run([job] {
    (*job)();
    return Result<Json>(Json(nullptr));
  });
  if (!read) print_err("[Plinkor] The community's files were not read: " + read.error());
}

}  // namespace

void start_community_services(shell::App& app, const std::filesystem::path& data_dir) {
  auto registered = app.state().try_get<std::shared_ptr<plinkor::AppState>>();
  if (!registered) return;
  std::shared_ptr<plinkor::AppState> state = *registered;
  // The community's files are read on the stores' thread: the first frame does
  // not wait for them, and the commands that need the store wait until it is read.
  // The page hears of each record a peer brings, from the first one on.
  auto on_arrival = [&app](const plinkor::PeerArrival& arrival) {
    const bool post = arrival.kind == plinkor::PeerArrival::Kind::Post;
    app.emit(kPeerRecordEvent, Json{{"kind", post ? "post" : "comment"},
                                    {"id", arrival.id.to_string()},
                                    {"post_id", arrival.post_id.to_string()}});
  };
  plinkor::start_community_services(
      state, data_dir, print_err,
      [](std::function<void()> work) {
        Runtime::global().spawn(
            read_community_files(std::make_shared<std::function<void()>>(std::move(work))));
      },
      on_arrival);
  auto slot = std::make_shared<CredentialSlot>(plinkor::identity_secret_name(data_dir));
  auto started_once = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<StartHolds>(*state);
  Runtime::global().spawn(start_node_unless_started(state, started_once, held));
  plinkor::obtain_identity(
      slot, [state, started_once, held](Result<std::shared_ptr<plinkor::LocalIdentity>> identity) {
        if (!identity) print_err("[Plinkor] No local identity: " + identity.error());
        Runtime::global().spawn(
            start_node(state, identity ? std::move(*identity) : nullptr, started_once, held));
      });
}

}  // namespace ovex::app
