#include "app/community_start.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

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

boost::asio::awaitable<void> start_node(std::shared_ptr<plinkor::AppState> state,
                                        std::shared_ptr<plinkor::LocalIdentity> identity,
                                        std::shared_ptr<std::atomic<bool>> started_once) {
  if (identity) {
    auto slot = co_await state->identity.write();
    *slot = std::move(identity);
  }
  if (started_once->exchange(true)) co_return;
  auto started = co_await plinkor::start_p2p_network(state, plinkor::kCommunityP2pPort);
  if (!started) print_err("[Plinkor] The peer-to-peer node did not start: " + started.error());
}

boost::asio::awaitable<void> start_node_unless_started(
    std::shared_ptr<plinkor::AppState> state, std::shared_ptr<std::atomic<bool>> started_once) {
  boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, kIdentityWait);
  co_await wait.async_wait(boost::asio::use_awaitable);
  if (started_once->load()) co_return;
  print_err(
      "[Plinkor] The credential store has not answered; the peer-to-peer node starts "
      "with a key of this run only");
  co_await start_node(std::move(state), nullptr, std::move(started_once));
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
  Runtime::global().spawn(start_node_unless_started(state, started_once));
  plinkor::obtain_identity(
      slot, [state, started_once](Result<std::shared_ptr<plinkor::LocalIdentity>> identity) {
        if (!identity) print_err("[Plinkor] No local identity: " + identity.error());
        Runtime::global().spawn(
            start_node(state, identity ? std::move(*identity) : nullptr, started_once));
      });
}

}  // namespace ovex::app
