/*
 * Draws cards over a grid into an X11 child window through a Vulkan swapchain, in a coroutine loop
 * that ends when the window goes or memory runs out. start_painter builds the painter, and
 * drive_painter then owns it and calls render() each round. A frame takes queued draw commands
 * into the card list, rebuilds card buffers if the list changed, then acquires, records, submits
 * and presents one image. Surface trouble comes back as a SurfaceError, which the loop answers by
 * configuring the swapchain anew, by trying again or by stopping. One fence guards the command
 * buffer, uniforms and card buffers, so they may be touched after it has been waited for.
 */
#include "painter/wexa_painter.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <algorithm>

#include "core/log.h"

namespace ovex::painter {

namespace {

constexpr const char* kTarget = "wexa_painter";

Display* as_display(void* p) {
  return static_cast<Display*>(p);
}

// Empty means plain success. VK_SUBOPTIMAL_KHR counts as an error here although the Vulkan call
// did its work, so callers must tell it apart from real failures.
std::optional<SurfaceError> from_vk(VkResult r) {
  switch (r) {
    case VK_SUCCESS:
      return std::nullopt;
    case VK_SUBOPTIMAL_KHR:
      return SurfaceError::Suboptimal;
    case VK_TIMEOUT:
    case VK_NOT_READY:
      return SurfaceError::Timeout;
    case VK_ERROR_OUT_OF_DATE_KHR:
      return SurfaceError::Outdated;
    case VK_ERROR_SURFACE_LOST_KHR:
      return SurfaceError::Lost;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return SurfaceError::OutOfMemory;
    default:
      return SurfaceError::Other;
  }
}

}  // namespace

std::string_view surface_error_name(SurfaceError error) {
  switch (error) {
    case SurfaceError::Timeout:
      return "Timeout";
    case SurfaceError::Outdated:
      return "Outdated";
    case SurfaceError::Lost:
      return "Lost";
    case SurfaceError::OutOfMemory:
      return "OutOfMemory";
    case SurfaceError::Other:
      return "Other";
    case SurfaceError::Suboptimal:
      return "Suboptimal";
  }
  return "Other";
}

// When try_drain() gives nothing, `cards` stays as it was and the answer is false. render() goes
// on regardless and asks again next frame, so the last known cards stay on screen.
bool take_commands(wexa::DrawCommandList& list, CardList& cards) {
  auto taken = list.try_drain();
  if (!taken) return false;
  cards.apply(*taken);
  return true;
}

// Replaces or frees buffers that the previous frame may have read, so the GPU must be done with
// that frame; render() waits for its fence first.
Result<void> sync_card_buffers(CardList& cards, Renderer& renderer) {
  if (!cards.dirty()) return {};
  if (cards.cards().empty()) {
    renderer.release_cards();
  } else {
    if (auto done = renderer.upload_cards(cards.cards()); !done) return done;
    log::info(kTarget, "[Wexa Painter] Rebuilt buffers: {} card instances", cards.cards().size());
  }
  // Reached after success alone: a failed upload returns earlier and leaves the list dirty, so the
  // change is not forgotten.
  cards.mark_clean();
  return {};
}

// Each step stores its handle in `p` at once, so on an early return the destructor frees just what
// exists by then. The order matters: the surface needs the X window and the instance, the device
// is chosen for the surface, the renderer needs the surface's format, and configure() needs the
// renderer's render pass.
Result<std::unique_ptr<WexaPainter>> WexaPainter::create(
    WindowLink window, std::shared_ptr<wexa::DrawCommandList> list) {
  std::unique_ptr<WexaPainter> p(new WexaPainter());
  p->list_ = std::move(list);

  // A link whose inner_size function was never set is treated like a window without a readable
  // size.
  auto size = window.inner_size ? window.inner_size() : std::nullopt;
  if (!size) return fail("the window's inner size cannot be read");
  if (size->width == 0 || size->height == 0) return fail("the window has no area to draw on");

  // A null name makes Xlib use the DISPLAY environment variable. The connection is the painter's
  // own, apart from the toolkit's.
  p->display_ = XOpenDisplay(window.display_name.empty() ? nullptr : window.display_name.c_str());
  if (!p->display_) return fail("Failed to create surface: cannot open the X display");
  Display* dpy = as_display(p->display_);
  XSetWindowAttributes attrs{};
  // No background: the X server must not clear our window between frames.
  attrs.background_pixmap = None;
  attrs.border_pixel = 0;
  // The child covers the application window from its top left corner, with depth and visual copied
  // from it. X does not resize children with their parent, hence follow_window_size().
  p->child_ = XCreateWindow(dpy, window.xid, 0, 0, size->width, size->height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixmap | CWBorderPixel, &attrs);
  XMapRaised(dpy, p->child_);
  // Waits until the server has handled the creation and mapping, so the window exists before a
  // Vulkan surface is put on it.
  XSync(dpy, False);
  p->child_size_ = *size;

  auto gpu = Gpu::create_instance(true);
  if (!gpu) return fail(gpu.error());
  p->gpu_ = std::move(*gpu);
  VkXlibSurfaceCreateInfoKHR surface_info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  surface_info.dpy = dpy;
  surface_info.window = p->child_;
  // Extension functions are looked up through the instance; the lookup gives null if the X11
  // surface extension is not enabled there.
  auto create_surface = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      vkGetInstanceProcAddr(p->gpu_->instance(), "vkCreateXlibSurfaceKHR"));
  if (!create_surface) return fail("Failed to create surface: no X11 surface support");
  if (VkResult r = create_surface(p->gpu_->instance(), &surface_info, nullptr, &p->surface_);
      r != VK_SUCCESS)
    return fail("Failed to create surface: " + vk_text(r));
  if (auto done = p->gpu_->create_device(p->surface_); !done) return fail(done.error());

  VkPhysicalDevice physical = p->gpu_->physical();
  std::uint32_t count = 0;
  // Asked twice, as usual in Vulkan: first for the count, then to fill a vector of that size.
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, p->surface_, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, p->surface_, &count, formats.data());
  if (formats.empty()) return fail("the surface offers no format");
  // The first format offered is kept for the painter's whole life. The render pass, swapchain and
  // image views must agree on it, so configure() reuses it and does not choose again.
  p->format_ = formats.front();
  VkSurfaceCapabilitiesKHR caps;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, p->surface_, &caps);
  if (caps.supportedCompositeAlpha == 0) return fail("the surface offers no alpha mode");
  // The first mode listed is the lowest bit.
  p->alpha_ = static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha &
                                                       (~caps.supportedCompositeAlpha + 1));
  p->size_ = *size;

  VkSemaphoreCreateInfo sem{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  vkCreateSemaphore(p->gpu_->device(), &sem, nullptr, &p->acquired_);
  auto frame = FrameCommands::create(*p->gpu_);
  if (!frame) return fail(frame.error());
  p->frame_ = *frame;

  // Zero point of the shader time; render() sends the seconds since then. The steady clock keeps
  // the animation from jumping when the system time is changed.
  p->start_ = std::chrono::steady_clock::now();
  auto renderer =
      Renderer::create(*p->gpu_, p->format_.format, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                       {0.0f, static_cast<float>(size->width), static_cast<float>(size->height)});
  if (!renderer) return fail(renderer.error());
  p->renderer_ = std::move(*renderer);
  if (auto done = p->configure(); !done) return fail(done.error());
  return p;
}

// Builds the swapchain and, for every image in it, a view, a framebuffer and a semaphore,
// replacing any earlier set. It serves both the first setup and each resize. `size_` is the wanted
// size on entry and the real one once the swapchain exists.
Result<void> WexaPainter::configure() {
  VkDevice device = gpu_->device();
  // The old framebuffers, views and semaphores are destroyed below, so no submitted work may still
  // use them.
  vkDeviceWaitIdle(device);
  VkSurfaceCapabilitiesKHR caps;
  if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu_->physical(), surface_, &caps);
      r != VK_SUCCESS)
    return fail("Failed to read the surface: " + vk_text(r));
  VkExtent2D extent{size_.width, size_.height};
  // Where the platform fixes the extent (X11 does: the window's own size),
  // the swapchain must match it.
  if (caps.currentExtent.width != 0xFFFFFFFFu) extent = caps.currentExtent;
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  if (extent.width == 0 || extent.height == 0) return fail("the surface has no area");

  // Two frames may wait for presentation while a third is drawn.
  std::uint32_t images = std::max(caps.minImageCount, 3u);
  // A maximum of 0 means no upper limit. With a minimum of 2, no limit gives 3 images, while a
  // maximum of 2 gives 2.
  if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface_;
  info.minImageCount = images;
  info.imageFormat = format_.format;
  info.imageColorSpace = format_.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha_;
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  // The old swapchain is handed over so the driver can reuse its resources; it must therefore live
  // until the create call returns. On the first run it is null.
  info.oldSwapchain = swapchain_;
  VkSwapchainKHR fresh = VK_NULL_HANDLE;
  VkResult r = vkCreateSwapchainKHR(device, &info, nullptr, &fresh);
  // Done before the result is checked: the old swapchain is retired by the call even when creation
  // fails. After a failure `swapchain_` is null, which render() reports as Outdated, so the loop
  // tries again.
  release_swapchain();
  if (r != VK_SUCCESS) return fail("Failed to configure the surface: " + vk_text(r));
  swapchain_ = fresh;
  // The surface may have overruled the request: asked for 1280x720 while the window is 1300x740,
  // this holds 1300x740. render() uses it for the draw area and the uniforms, which must fit the
  // framebuffers.
  size_ = {extent.width, extent.height};

  std::uint32_t count = 0;
  vkGetSwapchainImagesKHR(device, swapchain_, &count, nullptr);
  images_.resize(count);
  vkGetSwapchainImagesKHR(device, swapchain_, &count, images_.data());
  for (VkImage image : images_) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format_.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView handle = VK_NULL_HANDLE;
    if (VkResult e = vkCreateImageView(device, &view, nullptr, &handle); e != VK_SUCCESS)
      return fail("Failed to configure the surface: " + vk_text(e));
    // Stored before the framebuffer is made, so release_swapchain() finds the view even if the
    // next step fails.
    views_.push_back(handle);
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = renderer_->render_pass();
    fb.attachmentCount = 1;
    fb.pAttachments = &handle;
    fb.width = extent.width;
    fb.height = extent.height;
    fb.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (VkResult e = vkCreateFramebuffer(device, &fb, nullptr, &framebuffer); e != VK_SUCCESS)
      return fail("Failed to configure the surface: " + vk_text(e));
    framebuffers_.push_back(framebuffer);
    // One semaphore per image, since presentation may still be waiting on an image's semaphore
    // while the next frame is drawn to another image.
    VkSemaphoreCreateInfo sem{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore rendered = VK_NULL_HANDLE;
    vkCreateSemaphore(device, &sem, nullptr, &rendered);
    rendered_.push_back(rendered);
  }
  return {};
}

// Framebuffers go before the views they refer to, and views before the swapchain that owns the
// images. The images themselves are just forgotten, as they are destroyed with the swapchain. The
// GPU must be idle; both callers wait for that.
void WexaPainter::release_swapchain() {
  VkDevice device = gpu_->device();
  for (VkFramebuffer fb : framebuffers_) vkDestroyFramebuffer(device, fb, nullptr);
  for (VkImageView view : views_) vkDestroyImageView(device, view, nullptr);
  for (VkSemaphore s : rendered_) vkDestroySemaphore(device, s, nullptr);
  framebuffers_.clear();
  views_.clear();
  rendered_.clear();
  images_.clear();
  if (swapchain_) vkDestroySwapchainKHR(device, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
}

// Also runs on a half-built painter, so each handle is tested. The renderer keeps a reference to
// the Gpu and must go before it; the surface goes after its swapchain and before the instance. The
// X connection comes last because the surface was made on it.
WexaPainter::~WexaPainter() {
  if (gpu_) {
    if (gpu_->device()) {
      vkDeviceWaitIdle(gpu_->device());
      release_swapchain();
      renderer_.reset();
      frame_.destroy(*gpu_);
      if (acquired_) vkDestroySemaphore(gpu_->device(), acquired_, nullptr);
    }
    if (surface_) vkDestroySurfaceKHR(gpu_->instance(), surface_, nullptr);
    gpu_.reset();
  }
  // Closing our connection destroys our window with it; it may already be
  // gone together with the application window.
  if (display_) XCloseDisplay(as_display(display_));
}

void WexaPainter::process_commands() {
  take_commands(*list_, cards_);
}

// Returns empty after a clean frame. It blocks the calling thread while waiting for the fence and
// for an image. The first call waits on the fence before anything was submitted, so FrameCommands
// has to supply it already signalled.
std::optional<SurfaceError> WexaPainter::render() {
  VkDevice device = gpu_->device();
  // One frame in flight: once its fence is signalled, the card buffers and the
  // uniforms are ours to replace.
  vkWaitForFences(device, 1, &frame_.fence, VK_TRUE, UINT64_MAX);
  process_commands();
  // Any failed upload is reported as OutOfMemory, whatever its text, and that ends
  // drive_painter().
  if (auto done = sync_card_buffers(cards_, *renderer_); !done) {
    log::error(kTarget, "[Wexa] Card buffers failed: {}", done.error());
    return SurfaceError::OutOfMemory;
  }
  auto elapsed = std::chrono::steady_clock::now() - start_;
  float seconds = static_cast<float>(std::chrono::duration<double>(elapsed).count());
  renderer_->write_uniforms(
      {seconds, static_cast<float>(size_.width), static_cast<float>(size_.height)});

  if (!swapchain_) return SurfaceError::Outdated;
  std::uint32_t index = 0;
  // The limit is in nanoseconds, so one second. When it runs out the loop logs a Timeout and tries
  // again on its next round.
  VkResult acquired = vkAcquireNextImageKHR(device, swapchain_, 1'000'000'000ull, acquired_,
                                            VK_NULL_HANDLE, &index);
  auto acquire_error = from_vk(acquired);
  // A suboptimal image has still been acquired and its semaphore will be signalled, so the frame
  // must go on to use both; the result is kept for the return at the end.
  if (acquire_error && *acquire_error != SurfaceError::Suboptimal) return acquire_error;

  // Reset no sooner than this: every return above leaves the fence signalled, and so the next
  // call's wait does not hang on work that was never submitted.
  vkResetFences(device, 1, &frame_.fence);
  vkResetCommandBuffer(frame_.buffer, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(frame_.buffer, &begin);
  renderer_->record(frame_.buffer, framebuffers_[index], {size_.width, size_.height});
  vkEndCommandBuffer(frame_.buffer);

  // Holds back just the colour writes until the image is available; earlier stages such as vertex
  // work may start before that.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired_;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame_.buffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &rendered_[index];
  if (VkResult r = vkQueueSubmit(gpu_->queue(), 1, &submit, frame_.fence); r != VK_SUCCESS)
    return from_vk(r).value_or(SurfaceError::Other);

  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &rendered_[index];
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain_;
  present.pImageIndices = &index;
  // Waits on the semaphore the submit signals, so the image is not shown before its drawing is
  // finished.
  VkResult presented = vkQueuePresentKHR(gpu_->queue(), &present);
  if (auto error = from_vk(presented)) {
    // An out-of-date swapchain after a shown frame is a size change, the same
    // as a suboptimal one.
    if (*error == SurfaceError::Outdated) return SurfaceError::Suboptimal;
    return error;
  }
  // Empty, or Suboptimal from the acquire: the frame was shown, but the caller is still told to
  // configure again.
  return acquire_error;
}

// A size with a zero side is ignored, as no swapchain can have it. A failed configuration is
// logged and not returned; with no swapchain left, the next render() leads back here.
void WexaPainter::resize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  size_ = {width, height};
  if (auto done = configure(); !done)
    log::warn(kTarget, "[Wexa] Surface reconfigure failed: {}", done.error());
}

// Resizes the X child alone. Going from 1280x720 to 1600x900, the swapchain keeps its old size
// until render() reports it outdated or suboptimal and the loop calls resize().
void WexaPainter::follow_window_size(PhysicalSize size) {
  if (size == child_size_ || size.width == 0 || size.height == 0) return;
  Display* dpy = as_display(display_);
  XResizeWindow(dpy, child_, size.width, size.height);
  // Xlib may hold the request in its own buffer; this sends it without waiting for an answer.
  XFlush(dpy);
  child_size_ = size;
}

// Owns the painter, so the GPU objects and the X child go when the coroutine ends. The returned
// text is the reason for the end, in words fit to show.
boost::asio::awaitable<std::string> drive_painter(
    std::unique_ptr<WexaPainter> painter, std::function<std::optional<PhysicalSize>()> size_of) {
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto size = size_of();
    if (!size) co_return "the window was closed";
    painter->follow_window_size(*size);
    if (auto error = painter->render()) {
      switch (*error) {
        case SurfaceError::OutOfMemory:
          log::error(kTarget, "[Wexa] Painter OOM");
          co_return "the GPU ran out of memory";
        case SurfaceError::Lost: {
          auto now = size_of().value_or(PhysicalSize{});
          painter->resize(now.width, now.height);
          break;
        }
        case SurfaceError::Outdated:
        case SurfaceError::Suboptimal: {
          // A size change leaves the surface outdated or suboptimal; without a
          // new configuration nothing more would ever be shown.
          if (*error == SurfaceError::Outdated)
            log::warn(kTarget, "[Wexa] Render error: {}", surface_error_name(*error));
          // Read again because render() may have blocked since the size at the top of the round
          // was taken. If the window has gone meanwhile, the default size is passed on and the
          // next round ends the loop.
          auto now = size_of().value_or(PhysicalSize{});
          painter->resize(now.width, now.height);
          break;
        }
        default:
          log::warn(kTarget, "[Wexa] Render error: {}", surface_error_name(*error));
          break;
      }
    }
    // The pause is added to the time a frame takes, so there are at most 62 rounds a second (1000
    // / 16). Awaiting it hands the executor back to other tasks, and it also keeps repeated errors
    // from spinning.
    pause.expires_after(std::chrono::milliseconds(16));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

// The caller gets the same error that is logged here. `label` is used for the log line alone.
Result<std::unique_ptr<WexaPainter>> start_painter(const std::string& label, WindowLink window,
                                                   std::shared_ptr<wexa::DrawCommandList> list) {
  // A window of a Wayland session has no X11 surface to draw on.
  Result<std::unique_ptr<WexaPainter>> created = fail("the window has no X11 surface");
  // An xid of 0 stands for a window without an X11 surface; the error set above then stays as the
  // result and no GPU work is begun.
  if (window.xid != 0) created = WexaPainter::create(std::move(window), std::move(list));
  if (!created) {
    log::error(kTarget, "[Wexa] Painter init failed: {}", created.error());
    return created;
  }
  log::info(kTarget, "[Wexa] Native Painter active on window {}", label);
  return created;
}

}  // namespace ovex::painter
