#pragma once
// The Vulkan backend's shared records. Never included from outside platform/gpu/vulkan.
//
// How the WebGPU model maps onto Vulkan here:
// - Vulkan 1.3 with dynamic rendering: no render pass or framebuffer objects.
// - Every image lives in the GENERAL layout (swapchain images move to PRESENT_SRC only to be shown),
//   and every pass, copy and readback starts with one full memory barrier. That is always correct and
//   costs little on the drivers we run on; finer tracking can come when a real GPU asks for it.
// - Queue writes go through host-visible staging chunks into one upload command buffer that runs
//   first in the next submission.
// - Clip space is WebGPU's (y up): viewports are flipped with a negative height.
// - A submission keeps every object its commands use until its fence signals.
// - Objects hold the `Context` (the VkDevice and its pools), never the device core, so dropping the
//   device while objects live is safe and the VkDevice goes with the last object.

#include <vulkan/vulkan.h>

// Vulkan's info records are written `VkXInfo x{VK_STRUCTURE_TYPE_X}` with every other field left zero
// on purpose; the warning for that idiom is off in the backend's files.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu_local.h"

namespace korvale::gpu::vk {

using namespace detail;

// The VkInstance and its validation messenger.
struct InstanceShared {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    std::function<void(std::string_view)> on_message;
    ~InstanceShared();
};

// The VkDevice and what every object needs to release itself.
struct Context {
    std::shared_ptr<InstanceShared> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    VkFormat depth24 = VK_FORMAT_UNDEFINED;           // for depth24plus
    VkFormat depth24_stencil8 = VK_FORMAT_UNDEFINED;  // for depth24plus-stencil8
    float max_anisotropy = 1.0f;                      // 1 without the feature
    bool depth_bias_clamp = false;                    // whether the clamp feature is on
    VkCommandPool command_pool = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> descriptor_pools;
    ~Context();

    VkFormat format(TextureFormat f) const;
    // A memory type for `bits` with `wanted` properties, else one with `fallback`; UINT32_MAX for none.
    std::uint32_t memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted,
                              VkMemoryPropertyFlags fallback) const;
    Result<VkDeviceMemory> allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted,
                                    VkMemoryPropertyFlags fallback);
    // A buffer or image with memory of its own bound to it: created, given memory of a type `allocate`
    // picks and bound. On failure nothing is left behind and the error says why.
    template <class Handle>
    struct WithMemory {
        Handle handle = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    Result<WithMemory<VkBuffer>> create_buffer(const VkBufferCreateInfo& info, VkMemoryPropertyFlags wanted,
                                               VkMemoryPropertyFlags fallback);
    Result<WithMemory<VkImage>> create_image(const VkImageCreateInfo& info, VkMemoryPropertyFlags wanted,
                                             VkMemoryPropertyFlags fallback);
    // A descriptor set and the pool it came from.
    Result<std::pair<VkDescriptorSet, VkDescriptorPool>> allocate_set(VkDescriptorSetLayout layout);
};

// Across the backend's files: the adapter's physical device (vk_instance.cpp), the surface's handle
// and the making of a surface from an SDL window (vk_surface.cpp).
VkPhysicalDevice adapter_physical(const AdapterCore& adapter);
VkSurfaceKHR surface_handle(const SurfaceCore& surface);
Result<std::shared_ptr<SurfaceCore>> create_surface_vk(const std::shared_ptr<InstanceShared>& shared,
                                                       void* window);

std::string result_text(VkResult r);
VkFormat vk_format(TextureFormat f);  // colour formats and the fixed depth formats
TextureFormat from_vk_format(VkFormat f);
VkImageAspectFlags aspect_flags(TextureFormat f, TextureAspect aspect);
void full_barrier(VkCommandBuffer cmd);
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkImageAspectFlags aspects);

struct BufferVk final : BufferImpl {
    std::shared_ptr<Context> ctx;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ~BufferVk() override;
};

struct TextureVk final : TextureImpl {
    std::shared_ptr<Context> ctx;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // none for a swapchain image
    VkFormat vk_format = VK_FORMAT_UNDEFINED;
    // Swapchain images: true from acquisition until a submission first moves the image out of UNDEFINED.
    mutable bool fresh = false;
    ~TextureVk() override;
    Result<std::shared_ptr<TextureViewImpl>> create_view(const TextureViewImpl& view) const override;
};

struct TextureViewVk final : TextureViewImpl {
    std::shared_ptr<Context> ctx;
    VkImageView view = VK_NULL_HANDLE;
    ~TextureViewVk() override;
};

struct SamplerVk final : SamplerImpl {
    std::shared_ptr<Context> ctx;
    VkSampler sampler = VK_NULL_HANDLE;
    ~SamplerVk() override;
};

struct BindGroupLayoutVk final : BindGroupLayoutImpl {
    std::shared_ptr<Context> ctx;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ~BindGroupLayoutVk() override;
};

struct BindGroupVk final : BindGroupImpl {
    std::shared_ptr<Context> ctx;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ~BindGroupVk() override;
};

struct PipelineLayoutVk final : PipelineLayoutImpl {
    std::shared_ptr<Context> ctx;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ~PipelineLayoutVk() override;
};

struct ShaderModuleVk final : ShaderModuleImpl {};

struct RenderPipelineVk final : RenderPipelineImpl {
    std::shared_ptr<Context> ctx;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout vk_layout = VK_NULL_HANDLE;  // held through `layout`
    ~RenderPipelineVk() override;
};

// A host-visible staging buffer, filled front to back.
struct StagingChunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint8_t* mapped = nullptr;
    std::uint64_t size = 0;
    std::uint64_t used = 0;
};

class DeviceVk;

class EncoderVk final : public BackendEncoder {
public:
    EncoderVk(std::shared_ptr<Context> ctx, VkCommandBuffer cmd) : ctx_(std::move(ctx)), cmd_(cmd) {}
    ~EncoderVk() override;

    void begin_render_pass(const PassDesc& pass) override;
    void end_render_pass() override;
    void set_pipeline(const RenderPipelineImpl& pipeline) override;
    void set_bind_group(std::uint32_t index, const BindGroupImpl& group,
                        std::span<const std::uint32_t> dynamic_offsets) override;
    void set_vertex_buffer(std::uint32_t slot, const BufferImpl& buffer, std::uint64_t offset) override;
    void set_index_buffer(const BufferImpl& buffer, IndexFormat format, std::uint64_t offset) override;
    void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) override;
    void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                          std::uint32_t height) override;
    void set_stencil_reference(std::uint32_t reference) override;
    void set_blend_constant(const Color& color) override;
    void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
              std::uint32_t first_instance) override;
    void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                      std::int32_t base_vertex, std::uint32_t first_instance) override;
    void copy_buffer_to_buffer(const BufferImpl& source, std::uint64_t source_offset,
                               const BufferImpl& destination, std::uint64_t destination_offset,
                               std::uint64_t size) override;
    Status finish() override;

    // Hands the command buffer to a submission; the encoder forgets it.
    VkCommandBuffer release() {
        VkCommandBuffer c = cmd_;
        cmd_ = VK_NULL_HANDLE;
        return c;
    }

private:
    void flush_groups();

    std::shared_ptr<Context> ctx_;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    std::size_t layout_groups_ = 0;
    struct Group {
        VkDescriptorSet set = VK_NULL_HANDLE;
        std::vector<std::uint32_t> offsets;  // one per dynamic binding of the group's layout
        bool dirty = false;
    };
    Group groups_[4];
};

class DeviceVk final : public DeviceCore {
public:
    DeviceVk(std::shared_ptr<Context> ctx, VkQueue queue, std::uint32_t family);
    ~DeviceVk() override;

    Result<std::shared_ptr<BufferImpl>> create_buffer(const BufferDesc& desc) override;
    Result<std::shared_ptr<BufferImpl>> create_buffer_with(const BufferDesc& desc,
                                                           std::span<const std::uint8_t> bytes) override;
    Result<std::shared_ptr<BufferVk>> make_buffer(const BufferDesc& desc);  // its bytes undefined
    Result<std::shared_ptr<TextureImpl>> create_texture(const TextureDesc& desc) override;
    Result<std::shared_ptr<SamplerImpl>> create_sampler(const SamplerDesc& desc) override;
    Result<std::shared_ptr<BindGroupLayoutImpl>> create_bind_group_layout(
        const BindGroupLayoutImpl& layout) override;
    Result<std::shared_ptr<BindGroupImpl>> create_bind_group(const BindGroupImpl& group) override;
    Result<std::shared_ptr<PipelineLayoutImpl>> create_pipeline_layout(
        const PipelineLayoutImpl& layout) override;
    Result<std::shared_ptr<ShaderModuleImpl>> create_shader_module(const ShaderModuleDesc& desc) override;
    Result<std::shared_ptr<RenderPipelineImpl>> create_render_pipeline(
        const RenderPipelineDesc& desc, const RenderPipelineImpl& info) override;
    Result<std::unique_ptr<BackendEncoder>> create_encoder(const std::string& label) override;
    Status write_buffer(const BufferImpl& buffer, std::uint64_t offset,
                        std::span<const std::uint8_t> data) override;
    Status write_texture(const TextureImpl& texture, std::uint32_t mip_level, const Origin3d& origin,
                         std::span<const std::uint8_t> data, const TexelCopyBufferLayout& layout,
                         const Extent3d& size) override;
    Status submit(std::span<CommandBufferImpl* const> command_buffers) override;
    Status wait_idle() override;
    Result<std::vector<std::uint8_t>> read_texture(const TextureImpl& texture) override;

    // For the surface: submits `extra` (already ended) after any pending uploads, signalling
    // `signal` when set. Returns the submission's number.
    Result<std::uint64_t> submit_raw(VkCommandBuffer extra, VkSemaphore signal);
    Result<VkCommandBuffer> begin_one_shot();
    Status wait_for(std::uint64_t submission);

    const std::shared_ptr<Context>& context() const { return ctx_; }
    VkQueue queue() const { return queue_; }
    std::uint32_t family() const { return family_; }

private:
    struct Inflight {
        std::uint64_t number = 0;
        VkFence fence = VK_NULL_HANDLE;
        std::vector<VkCommandBuffer> commands;
        Keep keep;
        std::vector<StagingChunk> chunks;
    };

    Result<VkCommandBuffer> upload_commands();  // begins the upload list when needed
    Result<std::pair<StagingChunk*, std::uint64_t>> stage(std::uint64_t size);  // chunk and offset
    Result<std::uint64_t> submit_lists(std::vector<VkCommandBuffer> lists, Keep keep, VkSemaphore signal);
    void retire(bool wait_all);
    void drop_chunk(StagingChunk& chunk);

    std::shared_ptr<Context> ctx_;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t family_ = 0;

    VkCommandBuffer upload_ = VK_NULL_HANDLE;
    Keep upload_keep_;
    std::vector<StagingChunk> staged_;  // chunks written since the last submission; the last is current
    std::vector<StagingChunk> spare_chunks_;

    std::deque<Inflight> inflight_;
    std::vector<VkFence> spare_fences_;
    // Finished command buffers, reset and begun again by the next encoder or upload list rather than
    // freed and allocated anew each frame; at most `spare_commands_kept`.
    std::vector<VkCommandBuffer> spare_commands_;
    std::uint64_t next_number_ = 1;
    std::uint64_t done_number_ = 0;  // every submission up to this one has finished
};

}  // namespace korvale::gpu::vk
