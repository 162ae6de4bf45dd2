/*
 * Decides whether a web view uses hardware acceleration, and whether it will draw with
 * compositing. An environment setting of "always" or "never" comes first; otherwise the GL
 * driver's name is asked for, and a software renderer turns acceleration off. That decision is
 * made once per process, then adjusted for each window, since short-lived ones follow it only when
 * it was forced. An empty optional means that WebKit's own setting is left alone.
 */
#include "shell/render_policy.h"

#include <EGL/egl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace ovex::shell {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One small GLES context on a 1x1 off-screen surface, long enough to ask
// the driver for its name; everything is released again.
std::optional<std::string> query_renderer(EGLDisplay display) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const std::array<EGLint, 5> config_attributes{EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                                EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // The call can succeed and still match no configuration, so the count is checked as well.
  if (!eglChooseConfig(display, config_attributes.data(), &config, 1, &configs) || configs < 1)
    return std::nullopt;
  const std::array<EGLint, 5> surface_attributes{EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes.data());
  if (surface == EGL_NO_SURFACE) return std::nullopt;
  const std::array<EGLint, 3> context_attributes{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes.data());
  std::optional<std::string> name;
  // glGetString answers only for a context that is current on the calling thread.
  if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context)) {
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* text = get_string ? get_string(kGlRenderer) : nullptr;
    // Copied into the string now, because the driver owns the text and the context is about to go.
    if (text) name = reinterpret_cast<const char*>(text);
    // Unbound first, since EGL puts off destroying a context or surface that is still current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
  return name;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  // Matches a lower-cased part of the name, because drivers add details: "llvmpipe (LLVM 15.0, 256
  // bits)" counts as software.
  const std::string name = lower(renderer);
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                               "swiftshader", "microsoft basic render driver"})
    if (name.find(software) != std::string::npos) return true;
  return false;
}

std::optional<std::string> gl_renderer() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  if (!eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  auto name = query_renderer(display);
  eglTerminate(display);
  return name;
}

std::optional<WebKitHardwareAccelerationPolicy> policy_for(
    const char* forced, const std::function<std::optional<std::string>()>& renderer) {
  const std::string choice = forced ? lower(forced) : std::string();
  if (choice == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (choice == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  // The renderer is asked only when nothing was forced, so "always" or "never" avoids creating a
  // GL context. Any other value, such as "auto", counts as unset.
  const auto found = renderer();
  if (found && is_software_renderer(*found)) return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  return std::nullopt;
}

std::optional<WebKitHardwareAccelerationPolicy> hardware_acceleration_policy() {
  // The static is initialised on the first call, so the driver is queried at most once; changing
  // the variable later does not alter this result.
  static const std::optional<WebKitHardwareAccelerationPolicy> policy =
      policy_for(std::getenv(kAccelerationVariable), gl_renderer);
  return policy;
}

std::optional<WebKitHardwareAccelerationPolicy> policy_for_window(
    const char* forced, std::optional<WebKitHardwareAccelerationPolicy> chosen, bool short_lived) {
  const std::string choice = forced ? lower(forced) : std::string();
  // With nothing forced and llvmpipe found, the chosen policy is NEVER: a lasting window gets
  // NEVER, a short-lived one gets none. With "never" forced, both get NEVER.
  if (short_lived && choice != "always" && choice != "never") return std::nullopt;
  return chosen;
}

std::optional<WebKitHardwareAccelerationPolicy> window_acceleration_policy(bool short_lived) {
  return policy_for_window(std::getenv(kAccelerationVariable), hardware_acceleration_policy(),
                           short_lived);
}

void apply_acceleration_policy(WebKitWebView* view, bool short_lived) {
  if (auto policy = window_acceleration_policy(short_lived))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), *policy);
}

bool composites(const char* disabled, std::optional<WebKitHardwareAccelerationPolicy> policy) {
  // WebKit turns compositing off for any value of its switch but "0".
  if (disabled && std::string_view(disabled) != "0") return false;
  // An empty optional compares unequal to NEVER, so a window without a policy counts as
  // compositing.
  return policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

bool draws_with_compositing(bool short_lived) {
  return composites(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                    window_acceleration_policy(short_lived));
}

}  // namespace ovex::shell
