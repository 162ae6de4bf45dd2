#pragma once
// How web views draw: on the GPU through WebKit's compositor, or on the CPU
// without it. A compositor on a software-only GL renderer (llvmpipe and its
// kin, as under a virtual X server or on a machine without a GPU driver) costs
// far more than drawing without one, so such machines get no compositing.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovex::shell {

// Name of the environment variable that overrides the choice: "always" or
// "never"; anything else leaves it to the renderer found.
inline constexpr const char* kAccelerationVariable = "OVEX_HARDWARE_ACCELERATION";

// True for the renderer strings of GL implementations that draw on the CPU.
bool is_software_renderer(std::string_view renderer);

// The GL renderer an EGL context on the default display reports, or nothing
// when no context can be made.
std::optional<std::string> gl_renderer();

// The policy for the override's value (`forced`, null when unset) and, only
// when it does not decide, the renderer `renderer` reports.
std::optional<WebKitHardwareAccelerationPolicy> policy_for(
    const char* forced, const std::function<std::optional<std::string>()>& renderer);

// The policy for every web view of this run, worked out once; nothing means
// WebKit's own default (a GPU renderer, or none that could be asked).
std::optional<WebKitHardwareAccelerationPolicy> hardware_acceleration_policy();

// Gives the view's settings the policy above.
void apply_acceleration_policy(WebKitWebView* view);

// Whether web views draw with WebKit's compositor, for the value of WebKit's
// own switch WEBKIT_DISABLE_COMPOSITING_MODE (`disabled`, null when unset) and
// the policy. Without it WebKit leaves effects such as backdrop blur out, and
// the pages are told so, to draw without them.
bool composites(const char* disabled, std::optional<WebKitHardwareAccelerationPolicy> policy);

// The same for this run.
bool draws_with_compositing();

}  // namespace ovex::shell
