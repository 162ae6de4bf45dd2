#pragma once

#include <chrono>
#include <memory>

namespace ovex::shell {

class Window;
class CloseGuard;

// Before `window` goes, its page may keep what it has not saved yet. The
// window manager's close, the page's own close button (a close of the window)
// and SIGTERM or SIGINT all first call the page's `window.__OVEX_BEFORE_CLOSE__`
// (when it has one) and wait for the promise it answers, at most `limit`; then
// the window is destroyed. A second request while the page is still saving
// ends the wait at once. The guard works for as long as the caller keeps it
// (SIGTERM and SIGINT have their default effect again once it has gone); one
// window of the program is guarded this way.
std::shared_ptr<CloseGuard> guard_close(Window& window, std::chrono::milliseconds limit);

// Waits, running the main loop, until no WebKit process started by this one
// is left, at most `limit`. WebKit's processes outlive their views for a
// moment and write the pages' local storage as they end; a program started
// on the same profile meanwhile would read it before it is written.
void wait_for_web_processes(std::chrono::milliseconds limit);

}  // namespace ovex::shell
