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

// The policy for the program's lasting web views in this run, worked out
// once; nothing means WebKit's own default (a GPU renderer, or none that could
// be asked).
std::optional<WebKitHardwareAccelerationPolicy> hardware_acceleration_policy();

// The policy of one web view: a lasting one (the main page, drawn at rest for
// the whole run) gets `chosen`; a short-lived one (a card or tab window) gets
// WebKit's default unless the override (`forced`) names a policy for all.
// Drawing without the compositor saves CPU only where a page stays on screen,
// and WebKitGTK leaves a receive thread and its eventfd behind for many web
// views closed under the "never" policy.
std::optional<WebKitHardwareAccelerationPolicy> policy_for_window(
    const char* forced, std::optional<WebKitHardwareAccelerationPolicy> chosen, bool short_lived);

// The same for this run.
std::optional<WebKitHardwareAccelerationPolicy> window_acceleration_policy(bool short_lived);

// Gives the view's settings its policy; a view left to WebKit's default is
// not touched.
void apply_acceleration_policy(WebKitWebView* view, bool short_lived);

// Whether web views draw with WebKit's compositor, for the value of WebKit's
// own switch WEBKIT_DISABLE_COMPOSITING_MODE (`disabled`, null when unset) and
// the policy. Without it WebKit leaves effects such as backdrop blur out, and
// the pages are told so, to draw without them.
bool composites(const char* disabled, std::optional<WebKitHardwareAccelerationPolicy> policy);

// The same for a web view of this run.
bool draws_with_compositing(bool short_lived);

}  // namespace ovex::shell
