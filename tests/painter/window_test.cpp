// The painter on a real X window (under Xvfb in the test run): frames reach
// the screen, a resize keeps drawing, closing the window ends the loop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "painter/wexa_painter.h"
#include "support/eventually.h"
#include "support/run_task.h"

namespace ovex::painter {
namespace {

// A plain top-level X window standing in for the application window.
class TestWindow {
 public:
  TestWindow(std::uint32_t width, std::uint32_t height) : size_{width, height} {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
    // Under a window manager the map request goes through it first.
    shown_ = test::eventually([this] { return viewable(); });
  }
  bool viewable() {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) &&
           attributes.map_state == IsViewable;
  }
  ~TestWindow() {
    if (display_) XCloseDisplay(display_);
  }
  // The display is open and the window is on the screen.
  bool ok() const { return display_ != nullptr && shown_; }

  WindowLink link() {
    WindowLink link;
    link.display_name = DisplayString(display_);
    link.xid = window_;
    link.inner_size = [this]() -> std::optional<PhysicalSize> {
      std::lock_guard lock(mutex_);
      if (closed_) return std::nullopt;
      return size_;
    };
    return link;
  }

  void resize(std::uint32_t width, std::uint32_t height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
    std::lock_guard lock(mutex_);
    size_ = {width, height};
  }

  void close() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  // Red, green and blue of one pixel of what the window shows.
  std::array<int, 3> pixel(int x, int y) {
    if (!viewable()) return {-1, -1, -1};
    // X refuses a point the window does not cover yet (a window manager
    // applies a new size when it gets to it): no pixel, and no error that
    // would end the test program.
    XSync(display_, False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (!image) return {-1, -1, -1};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  bool shown_ = false;
  std::mutex mutex_;
  PhysicalSize size_;
  bool closed_ = false;
};

class PainterWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  }
};

std::shared_ptr<wexa::DrawCommandList> list_with(std::vector<wexa::DrawCommand> commands) {
  auto list = std::make_shared<wexa::DrawCommandList>();
  test::run_here(list->append(std::move(commands)));
  return list;
}

// Draws until a frame has been shown without asking for a new configuration.
void settle(WexaPainter& painter, TestWindow& window) {
  for (int i = 0; i < 5; ++i) {
    auto size = window.link().inner_size();
    ASSERT_TRUE(size);
    painter.follow_window_size(*size);
    auto error = painter.render();
    if (!error) return;
    painter.resize(size->width, size->height);
  }
  FAIL() << "no frame was shown";
}

TEST_F(PainterWindow, FramesShowTheGridAndTheCardsAndFollowAResize) {
  TestWindow window(320, 180);
  ASSERT_TRUE(window.ok());
  auto list = list_with({wexa::DrawCard{"acl-q-0", 0.0f, 0.5f, {1.0f, 0.8f, 0.0f}, 1.0f}});
  auto painter = WexaPainter::create(window.link(), list);
  ASSERT_TRUE(painter) << painter.error();
  EXPECT_EQ((*painter)->size(), (PhysicalSize{320, 180}));
  std::array<int, 3> card{};
  // Presentation runs behind the queue and the X server shows frames when it
  // gets to them, which takes a while on a busy machine.
  test::eventually([&] {
    settle(**painter, window);
    card = window.pixel(160, 45);
    return card[0] > 200;
  });
  ASSERT_EQ((*painter)->cards().cards().size(), 1u);
  EXPECT_EQ((*painter)->renderer().instance_count(), 1u);

  // The card sits a quarter down from the top (y points up); it is yellow.
  EXPECT_GT(card[0], 200);
  EXPECT_GT(card[1], 150);
  EXPECT_LT(card[2], 100);
  // Outside it, the dark grid: never black, never brighter than its lines.
  for (auto [x, y] : {std::pair{5, 5}, {160, 150}, {314, 174}}) {
    auto grid = window.pixel(x, y);
    EXPECT_GT(grid[0], 0) << x << "," << y;
    EXPECT_LT(grid[0], 80) << x << "," << y;
  }

  window.resize(400, 300);
  // Presentation runs behind the queue, and a window manager applies the new
  // size when it gets to it, so frames are drawn until the new area shows.
  std::array<int, 3> corner{};
  test::eventually([&] {
    settle(**painter, window);
    corner = window.pixel(395, 295);
    return corner[0] > 0 && corner[0] < 80;
  });
  EXPECT_EQ((*painter)->size(), (PhysicalSize{400, 300}));
  EXPECT_GT(corner[0], 0);
  EXPECT_LT(corner[0], 80);
}

TEST_F(PainterWindow, TheLoopEndsWhenTheWindowCloses) {
  TestWindow window(200, 120);
  ASSERT_TRUE(window.ok());
  log::CaptureSink sink;
  boost::asio::io_context io;
  auto painter = start_painter("test-window", window.link(), list_with({}));
  ASSERT_TRUE(painter) << painter.error();
  auto finished = boost::asio::co_spawn(
      io, drive_painter(std::move(*painter), window.link().inner_size), boost::asio::use_future);
  std::thread runner([&] { io.run(); });
  // Close once the painter runs and its frames reach the window (the dark grid).
  EXPECT_TRUE(test::eventually([&] { return sink.contains("Native Painter active"); }));
  EXPECT_TRUE(test::eventually([&] {
    auto grid = window.pixel(100, 60);
    return grid[0] > 0 && grid[0] < 80;
  }));
  window.close();
  EXPECT_EQ(test::get_in_time(finished, "the painter's loop to end"), "the window was closed");
  runner.join();
  EXPECT_TRUE(sink.contains("[Wexa] Native Painter active on window test-window"));
  EXPECT_FALSE(sink.contains("Painter init failed"));
}

}  // namespace
}  // namespace ovex::painter
