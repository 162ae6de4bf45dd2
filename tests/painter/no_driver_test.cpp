// Run with VK_ICD_FILENAMES pointing at no driver: the painter reports its
// failed start, and nothing else happens.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "core/log.h"
#include "painter/wexa_painter.h"

namespace ovex::painter {
namespace {

TEST(PainterWithoutDriver, StartFailsIntoTheLogAndTheTaskEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(display, window);
  // Xlib buffers requests. This waits until the server has handled them, so the window exists
  // before its id is handed on.
  XSync(display, False);

  // Must exist before the start, since the failure is logged by the time start_painter returns.
  log::CaptureSink sink;
  // Passes the display's name rather than this connection, with a size callback that gives the 200
  // by 100 the window was created with.
  WindowLink link{DisplayString(display), window, []() -> std::optional<PhysicalSize> {
                    return PhysicalSize{200, 100};
                  }};
  auto painter =
      start_painter("wexa-native-surface", link, std::make_shared<wexa::DrawCommandList>());
  EXPECT_FALSE(painter);
  EXPECT_TRUE(sink.contains("[Wexa] Painter init failed: ")) << "no start failure logged";
  EXPECT_FALSE(sink.contains("Native Painter active"));
  // Closing the connection also destroys the window, so it comes after the painter's attempt.
  XCloseDisplay(display);
}

}  // namespace
}  // namespace ovex::painter
