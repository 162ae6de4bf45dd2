#include "app/scheme_order.h"

#include <array>
#include <string_view>

namespace ovex::app {

namespace {

struct Slot {
  std::string_view name;
  SchemeStage stage;
  shell::SchemeCallers callers = shell::SchemeCallers::Anyone;
};

// The schemes whose pages read the program's state (status, peers, the
// user's identity and balance, the community's records), reach the network
// (name resolution) or run scripts answer only the program's own pages; the
// fixed pages and the community page's files answer any page.
constexpr auto kOwn = shell::SchemeCallers::OwnPages;

constexpr std::array<Slot, 18> kOrder{{
    {"internal", SchemeStage::BeforeSetupHook},
    {"zmail", SchemeStage::BeforeSetupHook},
    {"system", SchemeStage::BeforeSetupHook, kOwn},
    {"plinkor", SchemeStage::AfterSetupHook, kOwn},
    {"plinkor-asset", SchemeStage::AfterSetupHook},
    {"oxmir", SchemeStage::AfterSetupHook},
    {"neural", SchemeStage::AfterSetupHook, kOwn},
    {"zapp", SchemeStage::AfterSetupHook},
    {"synaptra", SchemeStage::AfterSetupHook, kOwn},
    {"dunmarsh", SchemeStage::AfterSetupHook, kOwn},
    {"zdomain", SchemeStage::AfterSetupHook, kOwn},
    {"lattice", SchemeStage::AfterSetupHook, kOwn},
    {"vdxlin", SchemeStage::AfterSetupHook},
    {"vdxpress", SchemeStage::AfterSetupHook},
    {"httz", SchemeStage::AfterSetupHook, kOwn},
    {"httzs", SchemeStage::AfterSetupHook, kOwn},
    {"nimbrel", SchemeStage::AfterSetupHook},
    {"wexa", SchemeStage::Last, kOwn},
}};

}  // namespace

void register_schemes(shell::App& app, SchemeStage stage, const SchemeHandlers& handlers) {
  for (const auto& slot : kOrder) {
    if (slot.stage != stage) continue;
    auto it = handlers.find(std::string(slot.name));
    if (it != handlers.end()) app.register_scheme(std::string(slot.name), it->second, slot.callers);
  }
}

}  // namespace ovex::app
