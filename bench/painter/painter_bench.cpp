// Frame time of the painter on an X window (lavapipe under Xvfb here) against
// a bare loop that only clears and presents a swapchain on the same kind of
// window, in the same run. Prints the ratio; the goal is within 2x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <poll.h>

#include "painter/gpu.h"
#include "painter/wexa_painter.h"

// After Vulkan's own header, which the X11 one needs.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

namespace {

using namespace ovex::painter;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kFrames = 120;
constexpr int kRounds = 3;

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A window on screen and exposed, or 0. Both loops start from this state: a
// swapchain made for a window that is not mapped yet presents into nothing,
// and its frames cost a fraction of those of a window that is shown.
Window make_window(Display* display) {
  Window w =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
  XSelectInput(display, w, StructureNotifyMask | ExposureMask);
  XMapRaised(display, w);
  XFlush(display);
  bool mapped = false, exposed = false;
  const double deadline = now_ms() + 10000;
  while (!(mapped && exposed) && now_ms() < deadline) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.xany.window != w) continue;
    mapped |= event.type == MapNotify;
    exposed |= event.type == Expose;
  }
  XWindowAttributes attributes;
  if (!(mapped && exposed) || !XGetWindowAttributes(display, w, &attributes) ||
      attributes.map_state != IsViewable) {
    std::fprintf(stderr, "the benchmark window was not shown within 10 s\n");
    XDestroyWindow(display, w);
    return 0;
  }
  return w;
}

// Clear-and-present only: the floor any presenting loop pays.
double bare_loop(Display* display, Window window) {
  auto gpu = Gpu::create_instance(true);
  if (!gpu) return -1;
  VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  info.dpy = display;
  info.window = window;
  VkSurfaceKHR surface;
  auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      vkGetInstanceProcAddr((*gpu)->instance(), "vkCreateXlibSurfaceKHR"));
  if (create((*gpu)->instance(), &info, nullptr, &surface) != VK_SUCCESS) return -1;
  if (!(*gpu)->create_device(surface)) return -1;
  VkDevice device = (*gpu)->device();
  VkSurfaceCapabilitiesKHR caps;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR((*gpu)->physical(), surface, &caps);
  std::uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR((*gpu)->physical(), surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR((*gpu)->physical(), surface, &count, formats.data());
  VkSwapchainCreateInfoKHR sc{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  sc.surface = surface;
  sc.minImageCount = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount) sc.minImageCount = std::min(sc.minImageCount, caps.maxImageCount);
  sc.imageFormat = formats[0].format;
  sc.imageColorSpace = formats[0].colorSpace;
  sc.imageExtent = caps.currentExtent;
  sc.imageArrayLayers = 1;
  sc.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  sc.preTransform = caps.currentTransform;
  sc.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  sc.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkSwapchainKHR swapchain;
  if (vkCreateSwapchainKHR(device, &sc, nullptr, &swapchain) != VK_SUCCESS) return -1;
  vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr);
  std::vector<VkImage> images(count);
  vkGetSwapchainImagesKHR(device, swapchain, &count, images.data());
  auto frame = FrameCommands::create(**gpu);
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore acquired, done;
  vkCreateSemaphore(device, &si, nullptr, &acquired);
  vkCreateSemaphore(device, &si, nullptr, &done);

  // A frame the GPU refused makes the loop's time meaningless.
  bool refused = false;
  auto accepted = [&](VkResult result) {
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) refused = true;
  };
  auto one = [&] {
    vkWaitForFences(device, 1, &frame->fence, VK_TRUE, UINT64_MAX);
    vkResetFences(device, 1, &frame->fence);
    std::uint32_t index = 0;
    accepted(
        vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index));
    vkResetCommandBuffer(frame->buffer, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(frame->buffer, &begin);
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier to_clear{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    to_clear.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_clear.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to_clear.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_clear.image = images[index];
    to_clear.subresourceRange = range;
    vkCmdPipelineBarrier(frame->buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_clear);
    VkClearColorValue colour{{0.02f, 0.02f, 0.02f, 1.0f}};
    vkCmdClearColorImage(frame->buffer, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         &colour, 1, &range);
    VkImageMemoryBarrier to_present = to_clear;
    to_present.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_present.dstAccessMask = 0;
    to_present.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_present.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(frame->buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &to_present);
    vkEndCommandBuffer(frame->buffer);
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame->buffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &done;
    accepted(vkQueueSubmit((*gpu)->queue(), 1, &submit, frame->fence));
    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &done;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &index;
    accepted(vkQueuePresentKHR((*gpu)->queue(), &present));
  };
  for (int i = 0; i < 10; ++i) one();
  double start = now_ms();
  for (int i = 0; i < kFrames; ++i) one();
  vkDeviceWaitIdle(device);
  double per_frame = (now_ms() - start) / kFrames;
  vkDestroySemaphore(device, acquired, nullptr);
  vkDestroySemaphore(device, done, nullptr);
  frame->destroy(**gpu);
  vkDestroySwapchainKHR(device, swapchain, nullptr);
  vkDestroySurfaceKHR((*gpu)->instance(), surface, nullptr);
  if (refused) {
    std::fprintf(stderr, "bare loop: the GPU refused a frame\n");
    return -1;
  }
  return per_frame;
}

double painter_loop(Display* display, Window window) {
  auto list = std::make_shared<ovex::wexa::DrawCommandList>();
  WindowLink link{DisplayString(display), window, []() -> std::optional<PhysicalSize> {
                    return PhysicalSize{kWidth, kHeight};
                  }};
  auto painter = WexaPainter::create(link, list);
  if (!painter) {
    std::fprintf(stderr, "painter: %s\n", painter.error().c_str());
    return -1;
  }
  // The window keeps its size, so any surface error but a suboptimal one is a
  // frame not drawn.
  bool refused = false;
  auto frame = [&] {
    auto error = (*painter)->render();
    if (error && *error != SurfaceError::Suboptimal) {
      std::fprintf(stderr, "painter: %s\n", std::string(surface_error_name(*error)).c_str());
      refused = true;
    }
  };
  for (int i = 0; i < 10; ++i) frame();
  double start = now_ms();
  for (int i = 0; i < kFrames; ++i) frame();
  double per_frame = (now_ms() - start) / kFrames;
  return refused ? -1 : per_frame;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "painter_bench needs an X display\n");
    return 1;
  }
  std::vector<double> bare, painter;
  // Both loops of a round draw into the same shown window, one after the
  // other, and take turns going first, so that whatever the display does
  // differently over the run weighs on both alike.
  for (int round = 0; round < kRounds; ++round) {
    Window window = make_window(display);
    double b = -1, p = -1;
    if (window) {
      if (round % 2 == 0) {
        b = bare_loop(display, window);
        p = painter_loop(display, window);
      } else {
        p = painter_loop(display, window);
        b = bare_loop(display, window);
      }
      // A window that stopped being shown meanwhile makes the round's times
      // meaningless.
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, window, &attributes) ||
          attributes.map_state != IsViewable) {
        std::fprintf(stderr, "the benchmark window was hidden during the round\n");
        b = p = -1;
      }
      XDestroyWindow(display, window);
    }
    bare.push_back(b);
    painter.push_back(p);
  }
  std::sort(bare.begin(), bare.end());
  std::sort(painter.begin(), painter.end());
  // Sorted, a failed round (-1) comes first: any one of them fails the run.
  if (bare.front() <= 0 || painter.front() <= 0) {
    std::fprintf(stderr, "the %s loop could not run: no ratio\n",
                 bare.front() <= 0 ? "bare (reference)" : "painter");
    return 1;
  }
  double b = bare[kRounds / 2], p = painter[kRounds / 2];
  std::printf("frame %ux%u, median of %d rounds of %d frames\n", kWidth, kHeight, kRounds, kFrames);
  std::printf("bare clear-and-present: %.3f ms/frame\n", b);
  std::printf("painter (grid, no cards): %.3f ms/frame\n", p);
  std::printf("ratio painter/bare: %.2f (goal: within 2x)\n", p / b);
  XCloseDisplay(display);
  return 0;
}
