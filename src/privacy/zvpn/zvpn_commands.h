#pragma once

#include "core/json.h"
#include "core/result.h"
#include "ipc/arg_reader.h"
#include "ipc/router.h"
#include "privacy/zvpn/zvpn_records.h"

namespace ovex::ipc {

// The page's ZvpnConfig: an object with every field but "preferred_node"
// (other keys ignored), or an array of the six values in field order.
template <>
struct ArgReader<privacy::ZvpnConfig> {
  static constexpr std::string_view type_name = "ZvpnConfig";
  static Result<privacy::ZvpnConfig> read(const Json* value);
};

}  // namespace ovex::ipc

namespace ovex::privacy {

// The eight zvpn_ commands. They take the ZvpnManager registered bare as
// `std::shared_ptr<ZvpnManager>`.
void register_zvpn_commands(ipc::CommandRouter& router);

}  // namespace ovex::privacy
