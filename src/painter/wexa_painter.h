#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "painter/card_list.h"
#include "painter/gpu.h"
#include "wexa/draw_command.h"

namespace ovex::painter {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// What the painter needs of its window: the X display it lives on, its X
// window, and its inner size, which is asked afresh each frame and is empty
// once the window has gone.
struct WindowLink {
  std::string display_name;
  unsigned long xid = 0;
  std::function<std::optional<PhysicalSize>()> inner_size;
};

enum class SurfaceError { Timeout, Outdated, Lost, OutOfMemory, Other, Suboptimal };
std::string_view surface_error_name(SurfaceError error);

// Takes the commands waiting in `list` without ever waiting for its lock;
// returns false when the lock was held and nothing was taken.
bool take_commands(wexa::DrawCommandList& list, CardList& cards);

// Brings the GPU copy of the cards up to date when they changed.
Result<void> sync_card_buffers(CardList& cards, Renderer& renderer);

// The GPU renderer of the painter window. The GPU surface lives on an X
// window of the painter's own, a child that covers the application window, so
// it sits above the web view and GTK never paints over it. The painter keeps
// its own X connection because it runs off the GTK thread.
class WexaPainter {
 public:
  static Result<std::unique_ptr<WexaPainter>> create(WindowLink window,
                                                     std::shared_ptr<wexa::DrawCommandList> list);
  ~WexaPainter();

  void process_commands();
  // Draws one frame. An error names why no frame could be acquired or shown;
  // Suboptimal means the frame was shown but the surface wants reconfiguring.
  std::optional<SurfaceError> render();
  // Stores the size and reconfigures the surface; a zero side leaves all as is.
  void resize(std::uint32_t width, std::uint32_t height);
  // Makes the painter's X window follow the application window's size.
  void follow_window_size(PhysicalSize size);

  PhysicalSize size() const { return size_; }
  const CardList& cards() const { return cards_; }
  const Renderer& renderer() const { return *renderer_; }

 private:
  WexaPainter() = default;
  Result<void> configure();
  void release_swapchain();

  void* display_ = nullptr;  // Display*
  unsigned long child_ = 0;  // our X window
  PhysicalSize child_size_;
  std::unique_ptr<Gpu> gpu_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSurfaceFormatKHR format_{};
  VkCompositeAlphaFlagBitsKHR alpha_ = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
  VkSemaphore acquired_ = VK_NULL_HANDLE;
  std::vector<VkSemaphore> rendered_;  // one per swapchain image
  FrameCommands frame_;
  std::unique_ptr<Renderer> renderer_;
  PhysicalSize size_;
  CardList cards_;
  std::shared_ptr<wexa::DrawCommandList> list_;
  std::chrono::steady_clock::time_point start_;
};

// Creates the painter on `window`, logging that it is active, or why it
// could not start (also a window with no X11 surface to draw on).
Result<std::unique_ptr<WexaPainter>> start_painter(const std::string& label, WindowLink window,
                                                   std::shared_ptr<wexa::DrawCommandList> list);

// The painter task: draws a frame every 16 ms until the window goes
// (`inner_size` answers none) or the surface runs out of memory, and answers
// which, in words. Runs on the runtime.
boost::asio::awaitable<std::string> drive_painter(
    std::unique_ptr<WexaPainter> painter, std::function<std::optional<PhysicalSize>()> inner_size);

}  // namespace ovex::painter
