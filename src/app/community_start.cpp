#include "app/community_start.h"

#include <iostream>
#include <memory>

#include "core/runtime.h"
#include "plinkor/community_services.h"
#include "plinkor/local_identity.h"
#include "plinkor/p2p_commands.h"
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

boost::asio::awaitable<void> fill_identity(std::shared_ptr<plinkor::AppState> state,
                                           std::shared_ptr<plinkor::LocalIdentity> identity) {
  auto slot = co_await state->identity.write();
  *slot = std::move(identity);
}

// The node runs from the start of the program, so that the peers kept from
// earlier runs are dialled and peers can reach this copy before any page asks.
boost::asio::awaitable<void> start_node(std::shared_ptr<plinkor::AppState> state) {
  auto started = co_await plinkor::start_p2p_network(state, plinkor::kCommunityP2pPort);
  if (!started) print_err("[Plinkor] The peer-to-peer node did not start: " + started.error());
}

}  // namespace

void start_community_services(shell::App& app, const std::filesystem::path& data_dir) {
  auto registered = app.state().try_get<std::shared_ptr<plinkor::AppState>>();
  if (!registered) return;
  std::shared_ptr<plinkor::AppState> state = *registered;
  plinkor::install_community_services(*state, data_dir, print_err);
  Runtime::global().spawn(start_node(state));
  auto slot = std::make_shared<CredentialSlot>(plinkor::identity_secret_name(data_dir));
  plinkor::obtain_identity(slot, [state](Result<std::shared_ptr<plinkor::LocalIdentity>> identity) {
    if (!identity) return print_err("[Plinkor] No local identity: " + identity.error());
    Runtime::global().spawn(fill_identity(state, std::move(*identity)));
  });
}

}  // namespace ovex::app
