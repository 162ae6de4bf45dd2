/*
 * Draws the grid and the cards with Vulkan, from choosing a device to reading finished pixels
 * back. A Gpu is built in two steps, create_instance and then create_device, before the other
 * classes can use its handles. Renderer::create builds the render pass, uniforms and both
 * pipelines; write_uniforms and upload_cards feed it data, and record writes its draw calls into a
 * command buffer. OffscreenTarget owns an image and a FrameCommands, has the Renderer record into
 * them, submits and waits. Failures travel up as Result values with readable text, and the
 * destructors cope with half-built objects by checking handles for null.
 */
#include "painter/gpu.h"

#include <fmt/format.h>

#include <cstring>

#include "painter/shaders.h"

namespace ovex::painter {

namespace {

// Extension names arrive as C strings in fixed arrays, so they are compared by content and not by
// pointer.
bool has_instance_extension(const std::vector<VkExtensionProperties>& all, const char* name) {
  for (const auto& e : all)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Colour the attachment is cleared to before the grid is drawn over it: near black and fully
// opaque.
constexpr VkClearValue kClear{.color = {.float32 = {0.02f, 0.02f, 0.02f, 1.0f}}};

}  // namespace

// Gives phrases that read well after "Failed to ...: ". A code without a phrase falls back to its
// number, so VK_TIMEOUT, which is 2, becomes "Vulkan error 2".
std::string vk_text(VkResult result) {
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "initialization failed";
    case VK_ERROR_DEVICE_LOST:
      return "device lost";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "feature not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "no compatible Vulkan driver";
    case VK_ERROR_SURFACE_LOST_KHR:
      return "surface lost";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
      return "native window in use";
    case VK_ERROR_OUT_OF_DATE_KHR:
      return "surface out of date";
    default:
      return fmt::format("Vulkan error {}", static_cast<int>(result));
  }
}

// ---------------------------------------------------------------- Gpu

Result<std::unique_ptr<Gpu>> Gpu::create_instance(bool for_window) {
  // Held by a unique_ptr from the start, so an early return below runs the destructor, which skips
  // null handles.
  std::unique_ptr<Gpu> gpu(new Gpu());
  std::uint32_t count = 0;
  // Vulkan's usual pair of calls: the first, given no array, only reports the count, and the
  // second fills the vector sized from it.
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());

  std::vector<const char*> extensions;
  // Surface extensions are needed only to show a window, so offscreen use also works with a loader
  // that lacks them. A missing one ends creation here, with its name in the message.
  if (for_window) {
    for (const char* name : {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface"}) {
      if (!has_instance_extension(available, name))
        return fail(fmt::format("the Vulkan loader offers no {}", name));
      extensions.push_back(name);
    }
  }
  // Debug names are optional: without the extension the function isn't loaded and name() returns
  // at once.
  const bool debug_names = has_instance_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (debug_names) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Wexa Painter";
  // Version 1.1 makes the negative viewport height used in record part of the core API.
  // create_device skips devices that report less.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (VkResult r = vkCreateInstance(&info, nullptr, &gpu->instance_); r != VK_SUCCESS)
    return fail("Failed to create a Vulkan instance: " + vk_text(r));
  // This is an extension function, so its address has to be fetched from the finished instance at
  // run time.
  if (debug_names)
    gpu->set_name_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(gpu->instance_, "vkSetDebugUtilsObjectNameEXT"));
  return gpu;
}

// Picks the best physical device with a graphics queue, then opens it with a single queue. Given a
// surface, that queue must also be able to present to it, and the swapchain extension is switched
// on. With a null surface both demands fall away, as offscreen drawing needs neither.
Result<void> Gpu::create_device(VkSurfaceKHR surface) {
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance_, &count, devices.data());

  // High performance first: discrete, then integrated, then anything else
  // (lavapipe, a CPU device, comes last but is not refused).
  auto rank = [](VkPhysicalDevice d) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    switch (p.deviceType) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 0;
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 1;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
      default:
        return 3;
    }
  };
  // Starts above the ranks the lambda returns, 0 to 3, so the first suitable device is taken at
  // once. The strict comparison below keeps the earlier of two equals: with ranks 1, 0, 0 the
  // second device wins.
  int best_rank = 99;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    if (p.apiVersion < VK_API_VERSION_1_1) continue;
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &families, props.data());
    for (std::uint32_t f = 0; f < families; ++f) {
      // A graphics family can also do transfers, so one queue is enough for both drawing and the
      // readback copy.
      if (!(props[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (surface != VK_NULL_HANDLE) {
        VkBool32 present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(d, f, surface, &present);
        if (!present) continue;
      }
      // The family index is stored together with the device because it has meaning only for that
      // device.
      if (rank(d) < best_rank) {
        best_rank = rank(d);
        physical_ = d;
        queue_family_ = f;
      }
      // The first fitting family settles this device; a later one couldn't improve its rank.
      break;
    }
  }
  // Also reached when devices exist but none fits: too old, no graphics family, or no way to
  // present to the surface.
  if (physical_ == VK_NULL_HANDLE) return fail("Failed to find an appropriate adapter");

  // The create info only points at priority and at the swapchain name below, so both must stay
  // alive until vkCreateDevice returns.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  const char* swapchain = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  if (surface != VK_NULL_HANDLE) {
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &swapchain;
  }
  if (VkResult r = vkCreateDevice(physical_, &info, nullptr, &device_); r != VK_SUCCESS)
    return fail("Failed to create device: " + vk_text(r));
  // Index 0 is the one queue asked for above. It belongs to the device, so the destructor has no
  // call for it.
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(device_), "Wexa Painter Device");
  return {};
}

// Attaches a label that debugging tools and validation messages can show. Without the debug
// extension, or before the device exists, it does nothing, so callers don't have to check first.
void Gpu::name(VkObjectType type, std::uint64_t handle, const char* label) const {
  if (!set_name_ || device_ == VK_NULL_HANDLE) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = label;
  set_name_(device_, &info);
}

// Bit i of bits is set when the resource may live in memory type i. Returns the lowest allowed
// index whose properties include all of flags: if bits is 0b0110, types 1 and 2 are allowed, and 2
// is chosen when only it has the flags. Flags of 0 accept the first allowed type.
Result<std::uint32_t> Gpu::memory_type(std::uint32_t bits, VkMemoryPropertyFlags flags) const {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(physical_, &props);
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
  return fail("no suitable GPU memory type");
}

// The device must be idle before it is destroyed, and the instance has to outlive it. Buffers,
// renderers and targets made from this Gpu must already be gone, because their cleanup uses its
// device.
Gpu::~Gpu() {
  if (device_) {
    vkDeviceWaitIdle(device_);
    vkDestroyDevice(device_, nullptr);
  }
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

// ---------------------------------------------------------------- Buffer

Result<Buffer> Buffer::create(const Gpu& gpu, std::size_t size, VkBufferUsageFlags usage,
                              const void* data, const char* label) {
  // The memory is host-visible and host-coherent and stays mapped as long as the buffer lives, so
  // write can copy straight in with no staging buffer and no flush. Vulkan requires size to be
  // above zero; upload_cards keeps to that by handling empty lists separately.
  Buffer out;
  out.device_ = gpu.device();
  out.size_ = size;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(out.device_, &info, nullptr, &out.buffer_); r != VK_SUCCESS)
    return fail(fmt::format("Failed to create {}: {}", label, vk_text(r)));
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(out.device_, out.buffer_, &needs);
  auto type = gpu.memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) return fail(fmt::format("Failed to create {}: {}", label, type.error()));
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // Alignment can make the driver ask for more than size bytes, so the allocation follows
  // needs.size while size_ keeps the requested length.
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(out.device_, &alloc, nullptr, &out.memory_); r != VK_SUCCESS)
    return fail(fmt::format("Failed to create {}: {}", label, vk_text(r)));
  vkBindBufferMemory(out.device_, out.buffer_, out.memory_, 0);
  if (VkResult r = vkMapMemory(out.device_, out.memory_, 0, VK_WHOLE_SIZE, 0, &out.mapped_);
      r != VK_SUCCESS)
    return fail(fmt::format("Failed to create {}: {}", label, vk_text(r)));
  // With null data the contents stay undefined, which suits the readback buffer because the GPU
  // fills it.
  if (data) std::memcpy(out.mapped_, data, size);
  gpu.name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(out.buffer_), label);
  return out;
}

// Frees what this buffer held, then takes over the other's handles and leaves it empty, so each
// handle has one owner and is freed once. The self-check keeps reset from destroying the very
// handles being moved.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    reset();
    device_ = std::exchange(other.device_, VK_NULL_HANDLE);
    buffer_ = std::exchange(other.buffer_, VK_NULL_HANDLE);
    memory_ = std::exchange(other.memory_, VK_NULL_HANDLE);
    mapped_ = std::exchange(other.mapped_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The caller keeps offset plus size within the buffer. Coherent memory makes the bytes available
// to work submitted afterwards without a flush.
void Buffer::write(const void* data, std::size_t size, std::size_t offset) {
  std::memcpy(static_cast<std::uint8_t*>(mapped_) + offset, data, size);
}

// Freeing the memory also ends its mapping, so no unmap call is needed. The GPU must have finished
// with the buffer by now. Clearing the handles turns a second reset into a no-op.
void Buffer::reset() {
  if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
  if (memory_) vkFreeMemory(device_, memory_, nullptr);
  buffer_ = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  mapped_ = nullptr;
  size_ = 0;
}

// ---------------------------------------------------------------- Renderer

namespace {

// Compiles one stage of the source and wraps the resulting words in a Vulkan module. The caller
// owns the module and has to destroy it.
Result<VkShaderModule> shader_module(const Gpu& gpu, std::string_view source, ShaderStage stage,
                                     const char* label) {
  auto words = compile_shader(source, stage, label);
  if (!words) return fail(words.error());
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize counts bytes while the vector counts 32-bit words, so 100 words give 400.
  info.codeSize = words->size() * sizeof(std::uint32_t);
  info.pCode = words->data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = vkCreateShaderModule(gpu.device(), &info, nullptr, &module); r != VK_SUCCESS)
    return fail(fmt::format("Failed to create {}: {}", label, vk_text(r)));
  gpu.name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(module), label);
  return module;
}

// Holds what differs between the grid and card pipelines; build_pipeline supplies the rest. Empty
// bindings and attributes mean the vertex shader gets no data from vertex buffers.
struct PipelineDesc {
  std::string_view source;
  const char* shader_label;
  const char* pipeline_label;
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  VkPipelineColorBlendAttachmentState blend;
};

// Builds a pipeline from one source text that is compiled twice, once for each stage. The info
// structs below only point at each other and at desc, so they all have to stay alive until the
// create call returns.
Result<VkPipeline> build_pipeline(const Gpu& gpu, VkRenderPass pass, VkPipelineLayout layout,
                                  const PipelineDesc& desc) {
  auto vertex = shader_module(gpu, desc.source, ShaderStage::Vertex, desc.shader_label);
  if (!vertex) return fail(vertex.error());
  auto fragment = shader_module(gpu, desc.source, ShaderStage::Fragment, desc.shader_label);
  // The vertex module already exists here and nothing else owns it, so it has to be destroyed by
  // hand.
  if (!fragment) {
    vkDestroyShaderModule(gpu.device(), *vertex, nullptr);
    return fail(fragment.error());
  }
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = *vertex;
  stages[0].pName = "main";
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = *fragment;
  stages[1].pName = "main";

  VkPipelineVertexInputStateCreateInfo input{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(desc.bindings.size());
  input.pVertexBindingDescriptions = desc.bindings.data();
  input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(desc.attributes.size());
  input.pVertexAttributeDescriptions = desc.attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed here. The rectangles are dynamic state, so record must set both
  // before it draws, and one pipeline can serve targets of different sizes.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // With culling off both faces are drawn, so the winding doesn't decide what is visible.
  raster.cullMode = VK_CULL_MODE_NONE;
  // Counter-clockwise as seen with y up; the flipped viewport keeps that view.
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Must agree with the sample count of the render pass attachment, which is also one.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendStateCreateInfo blend{
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &desc.blend;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  info.renderPass = pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult r =
      vkCreateGraphicsPipelines(gpu.device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  // The modules are no longer needed once the create call returns, whether or not it succeeded, so
  // both go before the result is checked.
  vkDestroyShaderModule(gpu.device(), *vertex, nullptr);
  vkDestroyShaderModule(gpu.device(), *fragment, nullptr);
  if (r != VK_SUCCESS)
    return fail(fmt::format("Failed to create {}: {}", desc.pipeline_label, vk_text(r)));
  gpu.name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(pipeline), desc.pipeline_label);
  return pipeline;
}

// A zeroed blend state has an empty write mask and would let no colour through, so both pipelines
// set this one explicitly.
constexpr VkColorComponentFlags kAllChannels = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

}  // namespace

// The grid has no vertex buffers, so its vertex shader has to work from the vertex index and the
// uniforms. With blending off it replaces the clear colour wherever it covers.
Result<VkPipeline> Renderer::create_grid_pipeline(const Gpu& gpu, VkRenderPass pass,
                                                  VkPipelineLayout layout) {
  PipelineDesc desc{kGridShaderSource, "Grid Shader", "Grid Render Pipeline", {}, {}, {}};
  desc.blend.blendEnable = VK_FALSE;  // replace
  desc.blend.colorWriteMask = kAllChannels;
  return build_pipeline(gpu, pass, layout, desc);
}

// Cards read two buffers: binding 0 advances per vertex through the shared quad, and binding 1
// advances per instance through the packed cards.
Result<VkPipeline> Renderer::create_card_pipeline(const Gpu& gpu, VkRenderPass pass,
                                                  VkPipelineLayout layout) {
  PipelineDesc desc{kCardShaderSource, "Card Shader", "Card Render Pipeline", {}, {}, {}};
  // The strides 16 and 32 equal kVertexBytes and kInstanceBytes. If the packing in pack_vertices
  // or pack_instances changes, these have to change with it.
  desc.bindings = {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX}, {1, 32, VK_VERTEX_INPUT_RATE_INSTANCE}};
  // Each entry holds location, binding, format and byte offset. Within an instance, offset sits at
  // 0, scale at 8, colour at 16 and resonance at 28, because three 4-byte floats after 16 end at
  // 28.
  desc.attributes = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
      {2, 1, VK_FORMAT_R32G32_SFLOAT, 0},     {3, 1, VK_FORMAT_R32G32_SFLOAT, 8},
      {4, 1, VK_FORMAT_R32G32B32_SFLOAT, 16}, {5, 1, VK_FORMAT_R32_SFLOAT, 28},
  };
  desc.blend.blendEnable = VK_TRUE;
  // Colour becomes source times alpha plus destination times one minus alpha: 0.8 at alpha 0.25
  // over 0.4 gives 0.2 + 0.3 = 0.5.
  desc.blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  desc.blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  desc.blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Source alpha is added unscaled, so an opaque pixel stays opaque under a translucent card: 0.25
  // + 1.0 * 0.75 = 1.0.
  desc.blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  desc.blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  desc.blend.alphaBlendOp = VK_BLEND_OP_ADD;
  desc.blend.colorWriteMask = kAllChannels;
  return build_pipeline(gpu, pass, layout, desc);
}

Result<std::unique_ptr<Renderer>> Renderer::create(const Gpu& gpu, VkFormat format,
                                                   VkImageLayout final_layout,
                                                   const GlobalUniforms& initial) {
  // Objects are stored in r as soon as they are made, so an early return below frees the finished
  // ones through the destructor. The order follows their needs: the descriptor set needs the
  // buffer and its layout, and the pipelines need the render pass and their layouts.
  std::unique_ptr<Renderer> r(new Renderer(gpu));
  VkDevice device = gpu.device();

  VkAttachmentDescription color{};
  color.format = format;
  color.samples = VK_SAMPLE_COUNT_1_BIT;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // UNDEFINED lets the driver discard the old pixels, which loses nothing because the pass clears
  // them anyway.
  color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass itself moves the image into the layout its next user needs. OffscreenTarget::draw
  // copies from TRANSFER_SRC_OPTIMAL, so a renderer used for that has to be created with this
  // layout.
  color.finalLayout = final_layout;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  // The swapchain image becomes available at the colour output stage (the
  // acquire semaphore waits there), so the layout change must wait too.
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  pass.attachmentCount = 1;
  pass.pAttachments = &color;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  pass.dependencyCount = 1;
  pass.pDependencies = &dependency;
  if (VkResult e = vkCreateRenderPass(device, &pass, nullptr, &r->render_pass_); e != VK_SUCCESS)
    return fail("Failed to create Render Pass: " + vk_text(e));
  gpu.name(VK_OBJECT_TYPE_RENDER_PASS, reinterpret_cast<std::uint64_t>(r->render_pass_),
           "Render Pass");

  // Filling the buffer at creation gives the first frame valid uniforms even if write_uniforms
  // hasn't been called yet.
  auto uniform_bytes = pack_uniforms(initial);
  auto uniforms = Buffer::create(
      gpu, kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
      uniform_bytes.data(), "Global Uniform Buffer");
  if (!uniforms) return fail(uniforms.error());
  r->uniforms_ = std::move(*uniforms);

  // One uniform buffer at binding 0, open to both stages, is the whole resource interface of both
  // pipelines.
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (VkResult e = vkCreateDescriptorSetLayout(device, &set_info, nullptr, &r->set_layout_);
      e != VK_SUCCESS)
    return fail("Failed to create Global Bind Group Layout: " + vk_text(e));
  gpu.name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<std::uint64_t>(r->set_layout_),
           "Global Bind Group Layout");
  // Has room for exactly the one set allocated below. That set is freed along with the pool, so
  // the destructor doesn't free it separately.
  VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = 1;
  pool_info.pPoolSizes = &pool_size;
  if (VkResult e = vkCreateDescriptorPool(device, &pool_info, nullptr, &r->pool_); e != VK_SUCCESS)
    return fail("Failed to create Global Bind Group: " + vk_text(e));
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = r->pool_;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &r->set_layout_;
  if (VkResult e = vkAllocateDescriptorSets(device, &alloc, &r->set_); e != VK_SUCCESS)
    return fail("Failed to create Global Bind Group: " + vk_text(e));
  gpu.name(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(r->set_),
           "Global Bind Group");
  // The set refers to the buffer and not to a copy of its bytes, so write_uniforms takes effect
  // without touching the set. Putting a new buffer into uniforms_ would call for another update
  // here.
  VkDescriptorBufferInfo whole{r->uniforms_.handle(), 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = r->set_;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  write.pBufferInfo = &whole;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  // Both pipeline layouts are made from this one description, so either pipeline accepts the same
  // set at index 0.
  VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &r->set_layout_;
  if (VkResult e = vkCreatePipelineLayout(device, &layout, nullptr, &r->grid_layout_);
      e != VK_SUCCESS)
    return fail("Failed to create Grid Pipeline Layout: " + vk_text(e));
  gpu.name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(r->grid_layout_),
           "Grid Pipeline Layout");
  if (VkResult e = vkCreatePipelineLayout(device, &layout, nullptr, &r->card_layout_);
      e != VK_SUCCESS)
    return fail("Failed to create Card Pipeline Layout: " + vk_text(e));
  gpu.name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(r->card_layout_),
           "Card Pipeline Layout");

  auto grid = create_grid_pipeline(gpu, r->render_pass_, r->grid_layout_);
  if (!grid) return fail(grid.error());
  r->grid_pipeline_ = *grid;
  auto card = create_card_pipeline(gpu, r->render_pass_, r->card_layout_);
  if (!card) return fail(card.error());
  r->card_pipeline_ = *card;
  return r;
}

// Submitted frames may still use these objects, so the device has to be idle before the first one
// goes. The null checks cover a create that returned early with only some of them made.
Renderer::~Renderer() {
  VkDevice device = gpu_.device();
  vkDeviceWaitIdle(device);
  release_cards();
  uniforms_.reset();
  if (card_pipeline_) vkDestroyPipeline(device, card_pipeline_, nullptr);
  if (grid_pipeline_) vkDestroyPipeline(device, grid_pipeline_, nullptr);
  if (card_layout_) vkDestroyPipelineLayout(device, card_layout_, nullptr);
  if (grid_layout_) vkDestroyPipelineLayout(device, grid_layout_, nullptr);
  if (pool_) vkDestroyDescriptorPool(device, pool_, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(device, set_layout_, nullptr);
  if (render_pass_) vkDestroyRenderPass(device, render_pass_, nullptr);
}

// Overwrites the one mapped uniform buffer in place. There is no copy per frame, so a submitted
// frame that is still running would read from the same bytes.
void Renderer::write_uniforms(const GlobalUniforms& uniforms) {
  auto bytes = pack_uniforms(uniforms);
  uniforms_.write(bytes.data(), bytes.size());
}

// Replaces the card buffers with new ones built from the list. All three are created before a
// member changes, so a failure part-way leaves the previous cards intact and drawable.
Result<void> Renderer::upload_cards(const std::vector<CardInstance>& cards) {
  // Vulkan doesn't allow a buffer of size zero, so an empty list drops the buffers instead, and
  // record then draws only the grid.
  if (cards.empty()) {
    release_cards();
    return {};
  }
  auto vertex_bytes = pack_vertices();
  auto index_bytes = pack_indices();
  auto instance_bytes = pack_instances(cards);
  auto vertices = Buffer::create(gpu_, vertex_bytes.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                 vertex_bytes.data(), "Card Vertex Buffer");
  if (!vertices) return fail(vertices.error());
  auto indices = Buffer::create(gpu_, index_bytes.size(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                index_bytes.data(), "Card Index Buffer");
  if (!indices) return fail(indices.error());
  auto instances =
      Buffer::create(gpu_, instance_bytes.size(),
                     VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                     instance_bytes.data(), "Card Instance Buffer");
  if (!instances) return fail(instances.error());
  // Move assignment destroys the old buffer here, so the GPU must be done with it.
  vertices_ = std::move(*vertices);
  // The 16 floats of kCardVertices are four corners of four floats each, and the six indices form
  // two triangles.
  vertex_count_ = 4;
  indices_ = std::move(*indices);
  index_count_ = 6;
  instances_ = std::move(*instances);
  instance_count_ = static_cast<std::uint32_t>(cards.size());
  return {};
}

// The counts are cleared together with the buffers so that record doesn't draw from destroyed
// handles.
void Renderer::release_cards() {
  vertices_.reset();
  indices_.reset();
  instances_.reset();
  vertex_count_ = index_count_ = instance_count_ = 0;
}

// Adds one complete render pass to a command buffer that is already recording; beginning, ending
// and submitting stay with the caller. The framebuffer must be compatible with render_pass_ and at
// least as large as extent. There is no depth buffer, so draw order alone puts the cards on top of
// the grid.
void Renderer::record(VkCommandBuffer commands, VkFramebuffer framebuffer,
                      VkExtent2D extent) const {
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = render_pass_;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, extent};
  begin.clearValueCount = 1;
  begin.pClearValues = &kClear;
  vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  // A viewport of negative height puts clip-space y up, as the shaders expect.
  VkViewport viewport{0.0f,
                      static_cast<float>(extent.height),
                      static_cast<float>(extent.width),
                      -static_cast<float>(extent.height),
                      0.0f,
                      1.0f};
  // The scissor keeps ordinary top-left coordinates, unlike the flipped viewport: at height 600,
  // clip-space y = 1 lands on row 0 and y = -1 on row 600.
  VkRect2D scissor{{0, 0}, extent};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);

  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, grid_pipeline_);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, grid_layout_, 0, 1, &set_, 0,
                          nullptr);
  // Three vertices and one instance make a single triangle, with no buffer bound.
  vkCmdDraw(commands, 3, 1, 0, 0);

  if (instance_count_ > 0 && vertices_ && indices_ && instances_) {
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, card_pipeline_);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, card_layout_, 0, 1, &set_, 0,
                            nullptr);
    // The order matters: slot 0 is the per-vertex quad and slot 1 the per-card data, as the card
    // pipeline's bindings declare.
    VkBuffer buffers[2] = {vertices_.handle(), instances_.handle()};
    VkDeviceSize offsets[2] = {0, 0};
    vkCmdBindVertexBuffers(commands, 0, 2, buffers, offsets);
    // UINT16 matches the two bytes per index that pack_indices writes.
    vkCmdBindIndexBuffer(commands, indices_.handle(), 0, VK_INDEX_TYPE_UINT16);
    // One call draws the whole list by running the six indices once per instance, so 10 cards take
    // 60 index reads. Instances are blended in list order, so where cards overlap the later one
    // lies on top.
    vkCmdDrawIndexed(commands, index_count_, instance_count_, 0, 0, 0);
  }
  vkCmdEndRenderPass(commands);
}

// ---------------------------------------------------------------- FrameCommands

Result<FrameCommands> FrameCommands::create(const Gpu& gpu) {
  // Makes a pool, one command buffer from it and a fence, which together can be reused frame after
  // frame. Cleanup is explicit: the failure paths below call destroy, and so does
  // OffscreenTarget's destructor.
  FrameCommands f;
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets the command buffer be reset on its own. Without this flag the vkResetCommandBuffer call
  // in OffscreenTarget::submit wouldn't be allowed.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = gpu.queue_family();
  if (VkResult e = vkCreateCommandPool(gpu.device(), &pool, nullptr, &f.pool); e != VK_SUCCESS)
    return fail("Failed to create Render Encoder: " + vk_text(e));
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = f.pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (VkResult e = vkAllocateCommandBuffers(gpu.device(), &alloc, &f.buffer); e != VK_SUCCESS) {
    f.destroy(gpu);
    return fail("Failed to create Render Encoder: " + vk_text(e));
  }
  gpu.name(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<std::uint64_t>(f.buffer),
           "Render Encoder");
  VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Starts signalled because submit waits on the fence before it has submitted anything; otherwise
  // the first wait would never end.
  fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  if (VkResult e = vkCreateFence(gpu.device(), &fence, nullptr, &f.fence); e != VK_SUCCESS) {
    f.destroy(gpu);
    return fail("Failed to create Render Encoder: " + vk_text(e));
  }
  return f;
}

// Destroying the pool frees its command buffer too. Submitted work must have finished first;
// nulling the handles makes a repeated call do nothing.
void FrameCommands::destroy(const Gpu& gpu) {
  if (fence) vkDestroyFence(gpu.device(), fence, nullptr);
  if (pool) vkDestroyCommandPool(gpu.device(), pool, nullptr);
  fence = VK_NULL_HANDLE;
  pool = VK_NULL_HANDLE;
  buffer = VK_NULL_HANDLE;
}

// ---------------------------------------------------------------- OffscreenTarget

Result<std::unique_ptr<OffscreenTarget>> OffscreenTarget::create(
    const Gpu& gpu, const Renderer& renderer, std::uint32_t width, std::uint32_t height,
    VkFormat format, std::uint32_t bytes_per_pixel) {
  // Builds image, memory, view and framebuffer, each needing the one before, and then the readback
  // buffer and the commands. The format must match the renderer's, since the framebuffer is tied
  // to its render pass, and bytes_per_pixel must match the format, since it sizes the readback.
  std::unique_ptr<OffscreenTarget> t(new OffscreenTarget(gpu));
  t->width_ = width;
  t->height_ = height;
  t->format_ = format;
  VkDevice device = gpu.device();
  VkImageCreateInfo image{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = format;
  image.extent = {width, height, 1};
  image.mipLevels = 1;
  image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  image.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The image is drawn into and then copied from, and Vulkan wants both uses declared up front.
  image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult e = vkCreateImage(device, &image, nullptr, &t->image_); e != VK_SUCCESS)
    return fail("Failed to create the target image: " + vk_text(e));
  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(device, t->image_, &needs);
  auto type = gpu.memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Device-local memory is preferred but not required: with flags of 0, any type the image allows
  // will do.
  if (!type) type = gpu.memory_type(needs.memoryTypeBits, 0);
  if (!type) return fail(type.error());
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = *type;
  if (VkResult e = vkAllocateMemory(device, &alloc, nullptr, &t->memory_); e != VK_SUCCESS)
    return fail("Failed to create the target image: " + vk_text(e));
  // The image needs its memory bound before a view of it can be created.
  vkBindImageMemory(device, t->image_, t->memory_, 0);
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = t->image_;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (VkResult e = vkCreateImageView(device, &view, nullptr, &t->view_); e != VK_SUCCESS)
    return fail("Failed to create the target view: " + vk_text(e));
  VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fb.renderPass = renderer.render_pass();
  fb.attachmentCount = 1;
  fb.pAttachments = &t->view_;
  fb.width = width;
  fb.height = height;
  fb.layers = 1;
  if (VkResult e = vkCreateFramebuffer(device, &fb, nullptr, &t->framebuffer_); e != VK_SUCCESS)
    return fail("Failed to create the target framebuffer: " + vk_text(e));
  // Widening width first makes the whole product use size_t. With a 64-bit size_t, 40000 x 40000 x
  // 4 gives 6.4 billion, which wouldn't fit in 32 bits.
  auto readback = Buffer::create(gpu, std::size_t{width} * height * bytes_per_pixel,
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr, "Readback Buffer");
  if (!readback) return fail(readback.error());
  t->readback_ = std::move(*readback);
  auto frame = FrameCommands::create(gpu);
  if (!frame) return fail(frame.error());
  t->frame_ = *frame;
  return t;
}

// Once the device is idle, users go before what they use: the framebuffer, then the view, the
// image, and last the memory behind it.
OffscreenTarget::~OffscreenTarget() {
  VkDevice device = gpu_.device();
  vkDeviceWaitIdle(device);
  frame_.destroy(gpu_);
  readback_.reset();
  if (framebuffer_) vkDestroyFramebuffer(device, framebuffer_, nullptr);
  if (view_) vkDestroyImageView(device, view_, nullptr);
  if (image_) vkDestroyImage(device, image_, nullptr);
  if (memory_) vkFreeMemory(device, memory_, nullptr);
}

// Records one frame, submits it and waits for it. The wait at the top makes sure the command
// buffer is no longer in use before it is reset; after creation or a completed frame the fence is
// already signalled, so that wait returns at once.
Result<void> OffscreenTarget::submit(const Renderer& renderer, bool read_back) {
  VkDevice device = gpu_.device();
  vkWaitForFences(device, 1, &frame_.fence, VK_TRUE, UINT64_MAX);
  vkResetFences(device, 1, &frame_.fence);
  vkResetCommandBuffer(frame_.buffer, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(frame_.buffer, &begin);
  renderer.record(frame_.buffer, framebuffer_, {width_, height_});
  if (read_back) {
    // The zeroed row length and image height mean tightly packed rows. With 4 bytes per pixel and
    // a width of 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width_, height_, 1};
    // Recorded after the render pass has ended, because only then is the image in the pass's final
    // layout, which has to be the one named here.
    vkCmdCopyImageToBuffer(frame_.buffer, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           readback_.handle(), 1, &region);
    // Makes the copied bytes visible to CPU reads. Waiting on the fence shows that the copy has
    // finished but doesn't by itself give the host that visibility.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(frame_.buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                         0, 1, &barrier, 0, nullptr, 0, nullptr);
  }
  vkEndCommandBuffer(frame_.buffer);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame_.buffer;
  if (VkResult e = vkQueueSubmit(gpu_.queue(), 1, &submit, frame_.fence); e != VK_SUCCESS)
    return fail("Failed to submit the frame: " + vk_text(e));
  // Blocks until the GPU is done, so draw can read the mapped buffer straight away and the next
  // call finds the command buffer free.
  vkWaitForFences(device, 1, &frame_.fence, VK_TRUE, UINT64_MAX);
  return {};
}

// Returns its own copy of the pixels, row 0 first, so a later draw into the same readback buffer
// doesn't change what the caller holds.
Result<std::vector<std::uint8_t>> OffscreenTarget::draw(const Renderer& renderer) {
  if (auto done = submit(renderer, true); !done) return fail(done.error());
  const auto* bytes = static_cast<const std::uint8_t*>(readback_.mapped());
  return std::vector<std::uint8_t>(bytes, bytes + readback_.size());
}

// Takes the same path without the copy, so the readback buffer keeps whatever an earlier draw left
// in it.
Result<void> OffscreenTarget::draw_only(const Renderer& renderer) {
  return submit(renderer, false);
}

}  // namespace ovex::painter
