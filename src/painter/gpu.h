#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "painter/card_list.h"

namespace ovex::painter {

// The instance, the chosen physical device, the logical device and its one
// graphics queue. Everything the painter makes on the GPU hangs off this.
class Gpu {
 public:
  // `for_window` adds the X11 surface extensions to the instance.
  static Result<std::unique_ptr<Gpu>> create_instance(bool for_window);
  ~Gpu();
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  // Picks a device (a discrete GPU before others) with a graphics queue that
  // can present to `surface` when one is given, and creates the device.
  Result<void> create_device(VkSurfaceKHR surface);

  // Gives a debug name to an object when the debugging extension is there.
  void name(VkObjectType type, std::uint64_t handle, const char* label) const;

  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physical() const { return physical_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  std::uint32_t queue_family() const { return queue_family_; }
  Result<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags flags) const;

 private:
  Gpu() = default;

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::uint32_t queue_family_ = 0;
  PFN_vkSetDebugUtilsObjectNameEXT set_name_ = nullptr;
};

// A host-visible buffer, mapped for its whole life. The painter keeps at most
// one frame in flight, so writing through the mapping between frames is safe.
class Buffer {
 public:
  static Result<Buffer> create(const Gpu& gpu, std::size_t size, VkBufferUsageFlags usage,
                               const void* data, const char* label);
  Buffer() = default;
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer() { reset(); }

  void write(const void* data, std::size_t size, std::size_t offset = 0);
  void reset();
  VkBuffer handle() const { return buffer_; }
  explicit operator bool() const { return buffer_ != VK_NULL_HANDLE; }
  std::size_t size() const { return size_; }
  const void* mapped() const { return mapped_; }

 private:
  VkDevice device_ = VK_NULL_HANDLE;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;
  std::size_t size_ = 0;
};

// Text for a Vulkan result code, for error texts.
std::string vk_text(VkResult result);

// The two pipelines, the uniform buffer with its descriptor set, and the card
// buffers: everything needed to record one frame into a framebuffer of the
// given format. The render pass clears to (0.02, 0.02, 0.02, 1) and leaves
// the image in `final_layout`.
class Renderer {
 public:
  static Result<std::unique_ptr<Renderer>> create(const Gpu& gpu, VkFormat format,
                                                  VkImageLayout final_layout,
                                                  const GlobalUniforms& initial);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void write_uniforms(const GlobalUniforms& uniforms);
  // Replaces the three card buffers with ones holding `cards`; with no card
  // the buffers are released and every count is 0.
  Result<void> upload_cards(const std::vector<CardInstance>& cards);
  void release_cards();

  // One render pass: the grid, then every card in one instanced draw.
  void record(VkCommandBuffer commands, VkFramebuffer framebuffer, VkExtent2D extent) const;

  VkRenderPass render_pass() const { return render_pass_; }
  std::uint32_t vertex_count() const { return vertex_count_; }
  std::uint32_t index_count() const { return index_count_; }
  std::uint32_t instance_count() const { return instance_count_; }

  static Result<VkPipeline> create_grid_pipeline(const Gpu& gpu, VkRenderPass pass,
                                                 VkPipelineLayout layout);
  static Result<VkPipeline> create_card_pipeline(const Gpu& gpu, VkRenderPass pass,
                                                 VkPipelineLayout layout);

 private:
  explicit Renderer(const Gpu& gpu) : gpu_(gpu) {}

  const Gpu& gpu_;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkPipelineLayout grid_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout card_layout_ = VK_NULL_HANDLE;
  VkPipeline grid_pipeline_ = VK_NULL_HANDLE;
  VkPipeline card_pipeline_ = VK_NULL_HANDLE;
  Buffer uniforms_;
  Buffer vertices_;
  Buffer indices_;
  Buffer instances_;
  std::uint32_t vertex_count_ = 0;
  std::uint32_t index_count_ = 0;
  std::uint32_t instance_count_ = 0;
};

// One command buffer with its pool and a fence, reused frame after frame.
struct FrameCommands {
  static Result<FrameCommands> create(const Gpu& gpu);
  void destroy(const Gpu& gpu);

  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

// Draws into an image of its own and reads the pixels back: for tests and for
// measuring the painter without a window.
class OffscreenTarget {
 public:
  // The renderer must have been made for the same format, leaving its image
  // in VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL.
  static Result<std::unique_ptr<OffscreenTarget>> create(const Gpu& gpu, const Renderer& renderer,
                                                         std::uint32_t width, std::uint32_t height,
                                                         VkFormat format = VK_FORMAT_B8G8R8A8_UNORM,
                                                         std::uint32_t bytes_per_pixel = 4);
  ~OffscreenTarget();

  // One frame; the result is width x height pixels in the target's format,
  // rows from the top of the picture.
  Result<std::vector<std::uint8_t>> draw(const Renderer& renderer);
  // One frame with nothing read back.
  Result<void> draw_only(const Renderer& renderer);

 private:
  OffscreenTarget(const Gpu& gpu) : gpu_(gpu) {}
  Result<void> submit(const Renderer& renderer, bool read_back);

  const Gpu& gpu_;
  std::uint32_t width_ = 0, height_ = 0;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  Buffer readback_;
  FrameCommands frame_;
};

}  // namespace ovex::painter
