// How the shell chooses between drawing with WebKit's compositor and without:
// the renderer names that mean a CPU-only GL, the override, and the renderer
// the test's own X server really reports.
#include "shell/render_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ovex::shell::is_software_renderer;
using ovex::shell::policy_for;

TEST(RenderPolicy, SoftwareRenderersAreKnownByName) {
  struct Case {
    const char* renderer;
    bool software;
  };
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Mesa OffScreen / swrast", true},
           Case{"Software Rasterizer", true},
           Case{"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)",
                true},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
           Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
           Case{"", false},
       })
    EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(RenderPolicy, OverrideDecidesBeforeTheRendererIsAsked) {
  struct Case {
    const char* forced;
    std::optional<std::string> renderer;
    std::optional<WebKitHardwareAccelerationPolicy> policy;
    bool asks_renderer;
  };
  const auto never = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  const auto always = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  for (const Case& c : {
           Case{"always", "llvmpipe (LLVM 15.0.6, 256 bits)", always, false},
           Case{"ALWAYS", "llvmpipe", always, false},
           Case{"never", "NVIDIA GeForce RTX 3060/PCIe/SSE2", never, false},
           Case{nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", never, true},
           Case{nullptr, "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt, true},
           Case{nullptr, std::nullopt, std::nullopt, true},
           Case{"sometimes", "llvmpipe", never, true},
       }) {
    bool asked = false;
    auto policy = policy_for(c.forced, [&] {
      asked = true;
      return c.renderer;
    });
    const std::string label =
        std::string(c.forced ? c.forced : "(unset)") + " / " + c.renderer.value_or("(no renderer)");
    EXPECT_EQ(policy, c.policy) << label;
    EXPECT_EQ(asked, c.asks_renderer) << label;
  }
}

// What the pages are told: whether blur and its kin are drawn.
TEST(RenderPolicy, CompositingIsOffWhenThePolicyOrWebKitsSwitchSaysSo) {
  struct Case {
    const char* disabled;
    std::optional<WebKitHardwareAccelerationPolicy> policy;
    bool composites;
  };
  const auto never = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  const auto always = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  for (const Case& c : {
           Case{nullptr, never, false},
           Case{nullptr, always, true},
           Case{nullptr, std::nullopt, true},
           Case{"1", always, false},
           Case{"", std::nullopt, false},
           Case{"0", always, true},
           Case{"0", never, false},
       }) {
    EXPECT_EQ(ovex::shell::composites(c.disabled, c.policy), c.composites)
        << (c.disabled ? c.disabled : "(unset)") << " / " << (c.policy ? int(*c.policy) : -1);
  }
}

// The test X server draws with Mesa on the CPU: the query must get through
// EGL to the driver's name, and that name must be taken for what it is.
TEST(RenderPolicy, TheVirtualDisplayReportsASoftwareRenderer) {
  const auto renderer = ovex::shell::gl_renderer();
  ASSERT_TRUE(renderer) << "no GL renderer could be asked for on this display";
  EXPECT_TRUE(is_software_renderer(*renderer)) << *renderer;
}

}  // namespace
