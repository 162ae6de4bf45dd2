/*
 * Reads the page's ZvpnConfig argument and registers the zvpn_ commands. The reader turns JSON
 * into a typed record or an error before zvpn_update_config runs, so the manager gets only
 * complete configurations. The handlers hold the manager by shared pointer, which keeps it alive
 * while they are suspended, and leave all locking to it.
 */
#include "privacy/zvpn/zvpn_commands.h"

#include <array>

#include "privacy/zvpn/zvpn_manager.h"

namespace ovex::ipc {

// Works in two passes: the values present are read in the order they come, then the required
// fields are checked. A value of the wrong type is therefore reported ahead of a field that is
// missing.
Result<privacy::ZvpnConfig> ArgReader<privacy::ZvpnConfig>::read(const Json* value) {
  // The position of a name is the index used in the switch and in `seen`, and the order of the
  // array form, so the three must change together.
  static constexpr std::array<std::string_view, 6> fields = {"auto_connect",     "preferred_node",
                                                             "kill_switch",      "split_tunneling",
                                                             "excluded_domains", "dns_over_zvpn"};
  RecordReader reader(value, type_name, fields);
  if (reader.shape_error()) return fail(*reader.shape_error());

  privacy::ZvpnConfig config;
  std::array<bool, fields.size()> seen{};
  // Writes to `into` only when the value is a boolean.
  auto read_bool = [](const Json* member, bool& into) -> Result<void> {
    auto flag = ArgReader<bool>::read(member);
    if (!flag) return fail(flag.error());
    into = *flag;
    return {};
  };
  for (const auto& [index, member] : reader.present_in_order()) {
    seen[index] = true;
    // Starts as a success. The cases that return their own error leave it so and pass the test
    // after the switch.
    Result<void> step;
    switch (index) {
      case 0:
        step = read_bool(member, config.auto_connect);
        break;
      case 1: {
        auto node = ArgReader<std::optional<std::string>>::read(member);
        if (!node) return fail(node.error());
        config.preferred_node = std::move(*node);
        break;
      }
      case 2:
        step = read_bool(member, config.kill_switch);
        break;
      case 3:
        step = read_bool(member, config.split_tunneling);
        break;
      case 4: {
        auto domains = ArgReader<std::vector<std::string>>::read(member);
        if (!domains) return fail(domains.error());
        config.excluded_domains = std::move(*domains);
        break;
      }
      case 5:
        step = read_bool(member, config.dns_over_zvpn);
        break;
    }
    if (!step) return fail(step.error());
  }
  // Index 1 is "preferred_node", the one field that may be left out. The first gap in table order
  // is reported: an object with "auto_connect" alone fails on "kill_switch".
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && i != 1) return fail(missing_field(fields[i]));
  return config;
}

}  // namespace ovex::ipc

namespace ovex::privacy {

namespace {

using Manager = std::shared_ptr<ZvpnManager>;
using boost::asio::awaitable;

}  // namespace

void register_zvpn_commands(ipc::CommandRouter& router) {
  router.add_async(
      "zvpn_connect",
      [](std::optional<std::string> node_id, Manager manager) -> awaitable<Result<void>> {
        // Without a node id the manager chooses the node itself.
        co_return co_await manager->connect(std::move(node_id));
      });
  router.add_async("zvpn_disconnect", [](Manager manager) -> awaitable<Result<void>> {
    co_await manager->disconnect();
    co_return Result<void>{};
  });
  router.add_async("zvpn_toggle", [](Manager manager) -> awaitable<Result<Json>> {
    auto connected = co_await manager->toggle();
    if (!connected) co_return fail(connected.error());
    // The answer is the state after the toggle: true when it connected, false when it
    // disconnected.
    co_return Json(*connected);
  });
  router.add_async("zvpn_get_state", [](Manager manager) -> awaitable<Result<Json>> {
    co_return to_json(co_await manager->get_state());
  });
  router.add_async("zvpn_get_stats", [](Manager manager) -> awaitable<Result<Json>> {
    co_return to_json(co_await manager->get_stats());
  });
  router.add_async("zvpn_get_nodes", [](Manager manager) -> awaitable<Result<Json>> {
    co_return to_json(co_await manager->get_nodes());
  });
  router.add_async("zvpn_get_config", [](Manager manager) -> awaitable<Result<Json>> {
    co_return to_json(co_await manager->get_config());
  });
  router.add_async("zvpn_update_config",
                   [](ZvpnConfig config, Manager manager) -> awaitable<Result<void>> {
                     // The whole stored configuration is replaced and not merged, so the page must
                     // send the fields it did not change too.
                     co_await manager->update_config(std::move(config));
                     co_return Result<void>{};
                   });
}

}  // namespace ovex::privacy
