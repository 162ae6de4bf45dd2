#include "app/scheme_order.h"

#include <array>
#include <string_view>

namespace ovex::app {

namespace {

struct Slot {
  std::string_view name;
  SchemeStage stage;
};

constexpr std::array<Slot, 18> kOrder{{
    {"internal", SchemeStage::BeforeSetupHook},
    {"zmail", SchemeStage::BeforeSetupHook},
    {"system", SchemeStage::BeforeSetupHook},
    {"plinkor", SchemeStage::AfterSetupHook},
    {"plinkor-asset", SchemeStage::AfterSetupHook},
    {"oxmir", SchemeStage::AfterSetupHook},
    {"neural", SchemeStage::AfterSetupHook},
    {"zapp", SchemeStage::AfterSetupHook},
    {"synaptra", SchemeStage::AfterSetupHook},
    {"dunmarsh", SchemeStage::AfterSetupHook},
    {"zdomain", SchemeStage::AfterSetupHook},
    {"lattice", SchemeStage::AfterSetupHook},
    {"vdxlin", SchemeStage::AfterSetupHook},
    {"vdxpress", SchemeStage::AfterSetupHook},
    {"httz", SchemeStage::AfterSetupHook},
    {"httzs", SchemeStage::AfterSetupHook},
    {"nimbrel", SchemeStage::AfterSetupHook},
    {"wexa", SchemeStage::Last},
}};

}  // namespace

void register_schemes(shell::App& app, SchemeStage stage, const SchemeHandlers& handlers) {
  for (const auto& slot : kOrder) {
    if (slot.stage != stage) continue;
    auto it = handlers.find(std::string(slot.name));
    if (it != handlers.end()) app.register_scheme(std::string(slot.name), it->second);
  }
}

}  // namespace ovex::app
