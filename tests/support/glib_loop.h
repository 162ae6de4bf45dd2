#pragma once
// Waiting for a state that GLib's default main loop brings about (a child's
// end, a descriptor that became readable) by running that loop.
#include <glib.h>

#include <chrono>

namespace ovex::test {

// Runs the default main loop until `done` holds or the deadline passes (the
// deadline only ends a run that hangs). A timer wakes the loop now and then,
// so that the deadline is seen also when nothing else happens any more.
template <class Done>
bool run_until(Done done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  const guint wake = g_timeout_add(
      100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() <= end) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

}  // namespace ovex::test
