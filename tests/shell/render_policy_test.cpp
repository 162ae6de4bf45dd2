// How the shell chooses between drawing with WebKit's compositor and without:
// the renderer names that mean a CPU-only GL, the override, and the choice a
// web view gets for the renderer this machine really has.
#include "shell/render_policy.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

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
           Case{"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
           Case{"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
           Case{"D3D12 (Microsoft Basic Render Driver)", true},
           Case{"D3D12 (NVIDIA GeForce RTX 3060)", false},
           Case{"virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
           Case{"SVGA3D; build: RELEASE;  LLVM;", false},
           Case{"Mali-G52 (Panfrost)", false},
           Case{"Adreno (TM) 630", false},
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

// The main page keeps the choice made for the machine; card and tab windows
// draw as WebKit chooses unless the override names a policy for every view.
TEST(RenderPolicy, ShortLivedWindowsKeepWebKitsDefaultUnlessForced) {
  struct Case {
    const char* forced;
    std::optional<WebKitHardwareAccelerationPolicy> chosen;
    bool short_lived;
    std::optional<WebKitHardwareAccelerationPolicy> policy;
  };
  const auto never = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  const auto always = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  for (const Case& c : {
           Case{nullptr, never, false, never},
           Case{nullptr, never, true, std::nullopt},
           Case{nullptr, std::nullopt, true, std::nullopt},
           Case{"sometimes", never, true, std::nullopt},
           Case{"never", never, true, never},
           Case{"NEVER", never, true, never},
           Case{"always", always, true, always},
           Case{"always", always, false, always},
       }) {
    EXPECT_EQ(ovex::shell::policy_for_window(c.forced, c.chosen, c.short_lived), c.policy)
        << (c.forced ? c.forced : "(unset)") << " / " << (c.chosen ? int(*c.chosen) : -1) << " / "
        << c.short_lived;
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

// Whatever renderer the machine running this has, its lasting web views get
// the decision for it: no compositing on one that draws on the CPU, WebKit's
// own choice on any other; a short-lived one always gets WebKit's own. Which names mean the CPU is
// the table above's to tell; this one asks the real driver through EGL and checks what reaches a
// real view. Mesa takes `force_gl_renderer` from the environment, so the suite also runs as a
// machine with a GPU would see it.
TEST(RenderPolicy, AWebViewGetsTheDecisionForTheRendererFound) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The override would decide before the renderer is asked.
  ovex::test::ScopedEnv no_override(ovex::shell::kAccelerationVariable, std::nullopt);

  const auto renderer = ovex::shell::gl_renderer();
  ASSERT_TRUE(renderer) << "no GL renderer could be asked for on this display";
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  const auto webkit_default = webkit_settings_get_hardware_acceleration_policy(settings);
  ovex::shell::apply_acceleration_policy(view, false);
  const auto applied = webkit_settings_get_hardware_acceleration_policy(settings);
  g_object_unref(view);
  WebKitWebView* passing = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  ovex::shell::apply_acceleration_policy(passing, true);
  const auto short_lived =
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(passing));
  g_object_unref(passing);

  if (is_software_renderer(*renderer))
    EXPECT_EQ(applied, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) << *renderer;
  else
    EXPECT_EQ(applied, webkit_default) << *renderer;
  EXPECT_EQ(short_lived, webkit_default) << *renderer;
}

}  // namespace
