// Vulkan device: objects, queue writes, submissions and readback.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/gpu/vulkan/vk_local.h"

namespace korvale::gpu::vk {

namespace {

// Creates the Vulkan objects behind the GPU interface and runs the queue. Initial clears, layout
// changes and data writes gather in one open command buffer, upload_, with their bytes in staged_
// chunks and their targets in upload_keep_. submit_lists puts that buffer ahead of the caller's
// lists, submits all of it under one fence and files the resources in inflight_ until retire sees
// the fence signalled. Retired command buffers, fences and chunks go to spare lists for reuse.
// Writes thus reach the GPU only with the next submission, which submit, submit_raw, read_texture
// or wait_idle makes.
constexpr std::uint64_t staging_chunk_bytes = 4 << 20;
// Retired chunks beyond this number are destroyed, so a burst of uploads does not hold its memory
// for good. Four chunks of the usual 4 MiB come to 16 MiB; a chunk made for one large write can be
// bigger.
constexpr std::size_t spare_chunks_kept = 4;
constexpr std::size_t spare_commands_kept = 8;

VkBufferUsageFlags buffer_usage(BufferUsage u) {
    // Every buffer can take queue writes: initial contents and write_buffer copy into it.
    VkBufferUsageFlags f = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (has_all(u, BufferUsage::copy_src)) f |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (has_all(u, BufferUsage::index)) f |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (has_all(u, BufferUsage::vertex)) f |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (has_all(u, BufferUsage::uniform)) f |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (has_all(u, BufferUsage::storage)) f |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    return f;
}

VkShaderStageFlags stage_flags(ShaderStage s) {
    VkShaderStageFlags f = 0;
    if (has_all(s, ShaderStage::vertex)) f |= VK_SHADER_STAGE_VERTEX_BIT;
    if (has_all(s, ShaderStage::fragment)) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
    return f;
}

// Used both for the set layout and for the writes into a set, which keeps the two types equal as
// Vulkan requires. A buffer entry that is not uniform counts as storage, and an entry with neither
// buffer nor sampler counts as a sampled image.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
    if (e.buffer) {
        const bool dynamic = e.buffer->has_dynamic_offset;
        if (e.buffer->type == BufferBindingType::uniform)
            return dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        return dynamic ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    }
    if (e.sampler) return VK_DESCRIPTOR_TYPE_SAMPLER;
    return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
}

VkCompareOp compare_op(CompareFunction c) {
    switch (c) {
        case CompareFunction::never:
            return VK_COMPARE_OP_NEVER;
        case CompareFunction::less:
            return VK_COMPARE_OP_LESS;
        case CompareFunction::equal:
            return VK_COMPARE_OP_EQUAL;
        case CompareFunction::less_equal:
            return VK_COMPARE_OP_LESS_OR_EQUAL;
        case CompareFunction::greater:
            return VK_COMPARE_OP_GREATER;
        case CompareFunction::not_equal:
            return VK_COMPARE_OP_NOT_EQUAL;
        case CompareFunction::greater_equal:
            return VK_COMPARE_OP_GREATER_OR_EQUAL;
        // undefined still needs a valid Vulkan value, since create_sampler fills compareOp even
        // when it leaves comparison off.
        case CompareFunction::undefined:
        case CompareFunction::always:
            return VK_COMPARE_OP_ALWAYS;
    }
    // Reached only by a value that matches no enumerator; the same holds for the returns after the
    // switches below, which each give a plain default.
    return VK_COMPARE_OP_ALWAYS;
}

VkStencilOp stencil_op(StencilOperation s) {
    switch (s) {
        case StencilOperation::keep:
            return VK_STENCIL_OP_KEEP;
        case StencilOperation::zero:
            return VK_STENCIL_OP_ZERO;
        case StencilOperation::replace:
            return VK_STENCIL_OP_REPLACE;
        case StencilOperation::invert:
            return VK_STENCIL_OP_INVERT;
        case StencilOperation::increment_clamp:
            return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case StencilOperation::decrement_clamp:
            return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case StencilOperation::increment_wrap:
            return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case StencilOperation::decrement_wrap:
            return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    return VK_STENCIL_OP_KEEP;
}

VkBlendFactor blend_factor(BlendFactor f) {
    switch (f) {
        case BlendFactor::zero:
            return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::one:
            return VK_BLEND_FACTOR_ONE;
        case BlendFactor::src:
            return VK_BLEND_FACTOR_SRC_COLOR;
        case BlendFactor::one_minus_src:
            return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BlendFactor::src_alpha:
            return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::one_minus_src_alpha:
            return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::dst:
            return VK_BLEND_FACTOR_DST_COLOR;
        case BlendFactor::one_minus_dst:
            return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BlendFactor::dst_alpha:
            return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::one_minus_dst_alpha:
            return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case BlendFactor::src_alpha_saturated:
            return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        case BlendFactor::constant:
            return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case BlendFactor::one_minus_constant:
            return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    }
    return VK_BLEND_FACTOR_ONE;
}

VkBlendOp blend_op(BlendOperation o) {
    switch (o) {
        case BlendOperation::add:
            return VK_BLEND_OP_ADD;
        case BlendOperation::subtract:
            return VK_BLEND_OP_SUBTRACT;
        case BlendOperation::reverse_subtract:
            return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOperation::min:
            return VK_BLEND_OP_MIN;
        case BlendOperation::max:
            return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

VkFormat vertex_format(VertexFormat f) {
    switch (f) {
        case VertexFormat::float32:
            return VK_FORMAT_R32_SFLOAT;
        case VertexFormat::float32x2:
            return VK_FORMAT_R32G32_SFLOAT;
        case VertexFormat::float32x3:
            return VK_FORMAT_R32G32B32_SFLOAT;
        case VertexFormat::float32x4:
            return VK_FORMAT_R32G32B32A32_SFLOAT;
        case VertexFormat::uint32:
            return VK_FORMAT_R32_UINT;
        case VertexFormat::uint32x2:
            return VK_FORMAT_R32G32_UINT;
        case VertexFormat::uint32x4:
            return VK_FORMAT_R32G32B32A32_UINT;
        case VertexFormat::sint32:
            return VK_FORMAT_R32_SINT;
        case VertexFormat::unorm8x4:
            return VK_FORMAT_R8G8B8A8_UNORM;
        case VertexFormat::uint8x4:
            return VK_FORMAT_R8G8B8A8_UINT;
    }
    return VK_FORMAT_R32_SFLOAT;
}

VkSamplerAddressMode address_mode(AddressMode m) {
    switch (m) {
        case AddressMode::clamp_to_edge:
            return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case AddressMode::repeat:
            return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case AddressMode::mirror_repeat:
            return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter filter(FilterMode m) {
    return m == FilterMode::linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Helpers

VkFormat vk_format(TextureFormat f) {
    switch (f) {
        case TextureFormat::r8unorm:
            return VK_FORMAT_R8_UNORM;
        case TextureFormat::rg8unorm:
            return VK_FORMAT_R8G8_UNORM;
        case TextureFormat::rgba8unorm:
            return VK_FORMAT_R8G8B8A8_UNORM;
        case TextureFormat::rgba8unorm_srgb:
            return VK_FORMAT_R8G8B8A8_SRGB;
        case TextureFormat::bgra8unorm:
            return VK_FORMAT_B8G8R8A8_UNORM;
        case TextureFormat::bgra8unorm_srgb:
            return VK_FORMAT_B8G8R8A8_SRGB;
        // Vulkan names packed formats from the highest bit down, so this one has red in the lowest
        // ten bits, the same layout as rgb10a2.
        case TextureFormat::rgb10a2unorm:
            return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        case TextureFormat::rgba16float:
            return VK_FORMAT_R16G16B16A16_SFLOAT;
        case TextureFormat::r32float:
            return VK_FORMAT_R32_SFLOAT;
        case TextureFormat::depth16unorm:
            return VK_FORMAT_D16_UNORM;
        case TextureFormat::depth32float:
            return VK_FORMAT_D32_SFLOAT;
        // The depth24plus formats end up here as well, because their Vulkan format depends on the
        // device; Context::format resolves them before calling this function.
        default:
            return VK_FORMAT_UNDEFINED;
    }
}

// Searches the colour formats through vk_format, so the two directions cannot disagree. A depth
// format, or one not in the list, gives undefined; a new colour format must be added here as well
// as to vk_format.
TextureFormat from_vk_format(VkFormat f) {
    for (TextureFormat t :
         {TextureFormat::r8unorm, TextureFormat::rg8unorm, TextureFormat::rgba8unorm,
          TextureFormat::rgba8unorm_srgb, TextureFormat::bgra8unorm, TextureFormat::bgra8unorm_srgb,
          TextureFormat::rgb10a2unorm, TextureFormat::rgba16float, TextureFormat::r32float}) {
        if (vk_format(t) == f) return t;
    }
    return TextureFormat::undefined;
}

// Use this rather than vk_format wherever a depth format can occur: the two depth24plus formats
// are stored per device in the context, and vk_format would return VK_FORMAT_UNDEFINED for them.
VkFormat Context::format(TextureFormat f) const {
    if (f == TextureFormat::depth24plus) return depth24;
    if (f == TextureFormat::depth24plus_stencil8) return depth24_stencil8;
    return vk_format(f);
}

// For a colour format the requested aspect is ignored. For a depth format, all includes stencil
// only if the format has it: depth32float gives the depth bit alone, while depth24plus_stencil8
// gives both bits.
VkImageAspectFlags aspect_flags(TextureFormat f, TextureAspect aspect) {
    if (!has_depth(f)) return VK_IMAGE_ASPECT_COLOR_BIT;
    switch (aspect) {
        case TextureAspect::depth_only:
            return VK_IMAGE_ASPECT_DEPTH_BIT;
        case TextureAspect::stencil_only:
            return VK_IMAGE_ASPECT_STENCIL_BIT;
        case TextureAspect::all:
            return has_stencil(f) ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                  : VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Orders everything recorded or submitted before against everything after, without naming
// resources. The source mask lists writes only, because earlier reads need just the execution
// order that the stage masks give. It changes no image layout; image_barrier does that.
void full_barrier(VkCommandBuffer cmd) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
}

// Changes the layout of all mips and layers of the image, with the same wide ordering as
// full_barrier. Passing VK_IMAGE_LAYOUT_UNDEFINED as the old layout lets the driver discard the
// contents, so that is right only for an image whose pixels are not needed yet. The aspects must
// be those of the image's format.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkImageAspectFlags aspects) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
}

// Objects made by the device share ownership of the context, so this runs after the last of them
// is gone. The pools must go before the device; destroying a pool also frees what is still
// allocated from it.
Context::~Context() {
    if (device == VK_NULL_HANDLE) return;
    for (VkDescriptorPool p : descriptor_pools) vkDestroyDescriptorPool(device, p, nullptr);
    if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, command_pool, nullptr);
    vkDestroyDevice(device, nullptr);
}

// Returns the lowest type index that bits allows and that has all the wanted flags, and tries the
// fallback flags only if there is none. With bits = 0b0110, types 1 and 2 are candidates; if only
// type 2 has the wanted flags, the result is 2. A fallback of 0 accepts the first allowed type,
// and UINT32_MAX means that nothing fits.
std::uint32_t Context::memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted,
                                   VkMemoryPropertyFlags fallback) const {
    for (VkMemoryPropertyFlags flags : {wanted, fallback}) {
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
        }
    }
    return UINT32_MAX;
}

// Each call makes a separate Vulkan allocation of exactly the required size; nothing is shared
// between resources, and the caller owns the returned memory.
Result<VkDeviceMemory> Context::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted,
                                         VkMemoryPropertyFlags fallback) {
    const std::uint32_t type = memory_type(req.memoryTypeBits, wanted, fallback);
    if (type == UINT32_MAX) return Error{"no suitable memory type"};
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = req.size;
    info.memoryTypeIndex = type;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateMemory(device, &info, nullptr, &mem); r != VK_SUCCESS)
        return Error{result_text(r)};
    return mem;
}

namespace {

// The Vulkan calls that differ between buffers and images in the create / allocate / bind sequence.
struct BufferCalls {
    static VkResult create(VkDevice d, const VkBufferCreateInfo& i, VkBuffer* h) {
        return vkCreateBuffer(d, &i, nullptr, h);
    }
    static void requirements(VkDevice d, VkBuffer h, VkMemoryRequirements* r) {
        vkGetBufferMemoryRequirements(d, h, r);
    }
    static VkResult bind(VkDevice d, VkBuffer h, VkDeviceMemory m) { return vkBindBufferMemory(d, h, m, 0); }
    static void destroy(VkDevice d, VkBuffer h) { vkDestroyBuffer(d, h, nullptr); }
};
// Has the same four functions as BufferCalls, with image types in their signatures;
// create_with_memory relies on that when it takes either struct as Calls.
struct ImageCalls {
    static VkResult create(VkDevice d, const VkImageCreateInfo& i, VkImage* h) {
        return vkCreateImage(d, &i, nullptr, h);
    }
    static void requirements(VkDevice d, VkImage h, VkMemoryRequirements* r) {
        vkGetImageMemoryRequirements(d, h, r);
    }
    static VkResult bind(VkDevice d, VkImage h, VkDeviceMemory m) { return vkBindImageMemory(d, h, m, 0); }
    static void destroy(VkDevice d, VkImage h) { vkDestroyImage(d, h, nullptr); }
};

// Creates the handle, asks what memory it needs, allocates that and binds it at offset 0. The
// order is fixed, because the requirements are known only once the handle exists. Each failure
// undoes the steps already done, so the caller gets either a bound pair that it owns or an error
// with nothing left over.
template <class Calls, class Handle, class Info>
Result<Context::WithMemory<Handle>> create_with_memory(Context& ctx, const Info& info,
                                                       VkMemoryPropertyFlags wanted,
                                                       VkMemoryPropertyFlags fallback) {
    Context::WithMemory<Handle> made;
    if (VkResult r = Calls::create(ctx.device, info, &made.handle); r != VK_SUCCESS)
        return Error{result_text(r)};
    VkMemoryRequirements req;
    Calls::requirements(ctx.device, made.handle, &req);
    auto mem = ctx.allocate(req, wanted, fallback);
    if (!mem) {
        Calls::destroy(ctx.device, made.handle);
        return mem.take_error();
    }
    made.memory = mem.value();
    if (VkResult r = Calls::bind(ctx.device, made.handle, made.memory); r != VK_SUCCESS) {
        Calls::destroy(ctx.device, made.handle);
        vkFreeMemory(ctx.device, made.memory, nullptr);
        return Error{result_text(r)};
    }
    return made;
}

}  // namespace

Result<Context::WithMemory<VkBuffer>> Context::create_buffer(const VkBufferCreateInfo& info,
                                                             VkMemoryPropertyFlags wanted,
                                                             VkMemoryPropertyFlags fallback) {
    return create_with_memory<BufferCalls, VkBuffer>(*this, info, wanted, fallback);
}

Result<Context::WithMemory<VkImage>> Context::create_image(const VkImageCreateInfo& info,
                                                           VkMemoryPropertyFlags wanted,
                                                           VkMemoryPropertyFlags fallback) {
    return create_with_memory<ImageCalls, VkImage>(*this, info, wanted, fallback);
}

// Tries the newest pool first. If there is none, or it is full or fragmented, the loop adds a pool
// and the second attempt allocates from that one. Any other Vulkan error is returned at once. The
// pool is returned with the set because freeing the set later needs it.
Result<std::pair<VkDescriptorSet, VkDescriptorPool>> Context::allocate_set(VkDescriptorSetLayout layout) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!descriptor_pools.empty()) {
            VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            info.descriptorPool = descriptor_pools.back();
            info.descriptorSetCount = 1;
            info.pSetLayouts = &layout;
            VkDescriptorSet set = VK_NULL_HANDLE;
            const VkResult r = vkAllocateDescriptorSets(device, &info, &set);
            if (r == VK_SUCCESS) return std::pair{set, descriptor_pools.back()};
            if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
                return Error{result_text(r)};
        }
        const VkDescriptorPoolSize sizes[] = {
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 512}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 256},
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 256}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 64},
            {VK_DESCRIPTOR_TYPE_SAMPLER, 512},        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1024},
        };
        VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        // Without this flag ~BindGroupVk could not give a single set back with
        // vkFreeDescriptorSets.
        info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        info.maxSets = 512;
        info.poolSizeCount = std::uint32_t(std::size(sizes));
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (VkResult r = vkCreateDescriptorPool(device, &info, nullptr, &pool); r != VK_SUCCESS)
            return Error{result_text(r)};
        descriptor_pools.push_back(pool);
    }
    // Reached when a pool made just before could not hold the set either, so adding further pools
    // of the same sizes would not help.
    return Error{"a bind group too large for a descriptor pool"};
}

BufferVk::~BufferVk() {
    vkDestroyBuffer(ctx->device, buffer, nullptr);
    vkFreeMemory(ctx->device, memory, nullptr);
}

TextureVk::~TextureVk() {
    if (memory == VK_NULL_HANDLE) return;  // a swapchain image belongs to its swapchain
    vkDestroyImage(ctx->device, image, nullptr);
    vkFreeMemory(ctx->device, memory, nullptr);
}

Result<std::shared_ptr<TextureViewImpl>> TextureVk::create_view(const TextureViewImpl& view) const {
    // A surface texture can outlive its swapchain image; the handle is then null, and this check
    // turns the case into an error before Vulkan sees it.
    if (image == VK_NULL_HANDLE)
        return Error{"the surface texture is gone (its surface was configured again or dropped)"};
    auto out = std::make_shared<TextureViewVk>();
    // Copies the description of the view into the base part of the object; the Vulkan members are
    // filled in separately.
    static_cast<TextureViewImpl&>(*out) = view;
    out->ctx = ctx;
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = ctx->format(view.format);
    // The aspects come from the format of the texture, while info.format above comes from the
    // view, which may reinterpret the pixels. The view covers the one array layer that
    // create_texture gives an image.
    info.subresourceRange = {aspect_flags(desc.format, view.aspect), view.base_mip_level,
                             view.mip_level_count, 0, 1};
    if (VkResult r = vkCreateImageView(ctx->device, &info, nullptr, &out->view); r != VK_SUCCESS)
        return Error{result_text(r)};
    return std::shared_ptr<TextureViewImpl>(std::move(out));
}

TextureViewVk::~TextureViewVk() {
    vkDestroyImageView(ctx->device, view, nullptr);
}
SamplerVk::~SamplerVk() {
    vkDestroySampler(ctx->device, sampler, nullptr);
}
BindGroupLayoutVk::~BindGroupLayoutVk() {
    vkDestroyDescriptorSetLayout(ctx->device, layout, nullptr);
}
// Returns the set to the pool it came from. The GPU must be done with it by then, which holds for
// a submitted group as long as its owner sits in the keep list of the submission.
BindGroupVk::~BindGroupVk() {
    vkFreeDescriptorSets(ctx->device, pool, 1, &set);
}
PipelineLayoutVk::~PipelineLayoutVk() {
    vkDestroyPipelineLayout(ctx->device, layout, nullptr);
}
RenderPipelineVk::~RenderPipelineVk() {
    vkDestroyPipeline(ctx->device, pipeline, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Device

DeviceVk::DeviceVk(std::shared_ptr<Context> ctx, VkQueue queue, std::uint32_t family)
    : ctx_(std::move(ctx)), queue_(queue), family_(family) {}

DeviceVk::~DeviceVk() {
    // Nothing may be destroyed while the GPU still uses it, so the wait comes first. retire(true)
    // then moves the commands, fences and chunks of finished submissions to the spare lists, which
    // is why those lists are freed only after it.
    vkDeviceWaitIdle(ctx_->device);
    retire(true);
    if (upload_ != VK_NULL_HANDLE) vkFreeCommandBuffers(ctx_->device, ctx_->command_pool, 1, &upload_);
    if (!spare_commands_.empty())
        vkFreeCommandBuffers(ctx_->device, ctx_->command_pool, std::uint32_t(spare_commands_.size()),
                             spare_commands_.data());
    for (StagingChunk& c : staged_) drop_chunk(c);
    for (StagingChunk& c : spare_chunks_) drop_chunk(c);
    for (VkFence f : spare_fences_) vkDestroyFence(ctx_->device, f, nullptr);
}

// Works on a half-built chunk too, since Vulkan ignores null handles when destroying and freeing.
// Freeing the memory also ends its mapping, so no unmap is needed. The reset leaves no stale
// handles behind.
void DeviceVk::drop_chunk(StagingChunk& c) {
    vkDestroyBuffer(ctx_->device, c.buffer, nullptr);
    vkFreeMemory(ctx_->device, c.memory, nullptr);
    c = {};
}

// Makes the buffer and its memory but leaves the contents undefined; create_buffer and
// create_buffer_with each fill it in their own way.
Result<std::shared_ptr<BufferVk>> DeviceVk::make_buffer(const BufferDesc& desc) {
    auto b = std::make_shared<BufferVk>();
    b->owner = weak_from_this();
    b->label = desc.label;
    b->size = desc.size;
    b->usage = desc.usage;
    b->ctx = ctx_;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan rejects a buffer of size 0, so a request for 0 bytes allocates 4, while b->size still
    // reports the 0 asked for. A request for 100 bytes stays 100.
    info.size = std::max<std::uint64_t>(desc.size, 4);
    info.usage = buffer_usage(desc.usage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    auto made = ctx_->create_buffer(info, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    if (!made) return made.take_error();
    b->buffer = made->handle;
    b->memory = made->memory;
    return b;
}

// Skips the zero fill of create_buffer, as the contents come from bytes. These must fit into
// desc.size, which is not checked here.
Result<std::shared_ptr<BufferImpl>> DeviceVk::create_buffer_with(const BufferDesc& desc,
                                                                 std::span<const std::uint8_t> bytes) {
    auto made = make_buffer(desc);
    if (!made) return made.take_error();
    std::shared_ptr<BufferVk> b = std::move(*made);
    // Where the device's own memory is the host's too (a software or integrated GPU), the bytes go
    // straight in: the buffer is new, so no submitted work can be reading it. Elsewhere they go
    // through the staging copy.
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(ctx_->device, b->buffer, &req);
    // Repeats the choice that make_buffer made, with the same flags and fallback, to learn which
    // memory type the buffer lives in. If the flags there change, they must change here too, or
    // the test below looks at the wrong type.
    const std::uint32_t type = ctx_->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    constexpr VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    void* mapped = nullptr;
    // The memory must be coherent as well as visible, because no flush follows the copy. If
    // mapping fails, the condition is false and the bytes take the staging path instead.
    if (type != UINT32_MAX && (ctx_->memory.memoryTypes[type].propertyFlags & host) == host &&
        vkMapMemory(ctx_->device, b->memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
        std::memcpy(mapped, bytes.data(), bytes.size());
        vkUnmapMemory(ctx_->device, b->memory);
    } else if (Status s = write_buffer(*b, 0, bytes); s.failed()) {
        return Error{s->text};
    }
    return std::shared_ptr<BufferImpl>(std::move(b));
}

Result<std::shared_ptr<BufferImpl>> DeviceVk::create_buffer(const BufferDesc& desc) {
    auto made = make_buffer(desc);
    if (!made) return made.take_error();
    std::shared_ptr<BufferVk> b = std::move(*made);
    // New buffers read as zeros, as in WebGPU.
    auto cmd = upload_commands();
    if (!cmd) return cmd.take_error();
    vkCmdFillBuffer(cmd.value(), b->buffer, 0, VK_WHOLE_SIZE, 0);
    // The fill is only recorded so far. Holding the buffer here keeps it alive until the
    // submission that carries the fill has retired, even if the caller drops it at once.
    upload_keep_.push_back(b);
    return std::shared_ptr<BufferImpl>(std::move(b));
}

Result<std::shared_ptr<TextureImpl>> DeviceVk::create_texture(const TextureDesc& desc) {
    auto t = std::make_shared<TextureVk>();
    t->owner = weak_from_this();
    t->desc = desc;
    t->ctx = ctx_;
    t->vk_format = ctx_->format(desc.format);
    const bool depth = has_depth(desc.format);
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Vulkan allows a view in another format, such as the sRGB twin of the texture's own, only on
    // an image made with this flag. It is set only on request, since it can cost the driver some
    // compression.
    if (!desc.view_formats.empty()) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = t->vk_format;
    info.extent = {desc.size.width, desc.size.height, 1};
    info.mipLevels = desc.mip_level_count;
    info.arrayLayers = 1;
    // Any count other than 4 becomes a single sample.
    info.samples = desc.sample_count == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    VkImageUsageFlags usage = 0;
    if (has_all(desc.usage, TextureUsage::copy_src)) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has_all(desc.usage, TextureUsage::copy_dst)) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has_all(desc.usage, TextureUsage::texture_binding)) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (has_all(desc.usage, TextureUsage::render_attachment))
        usage |= depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Cleared to zero at creation below, as WebGPU textures start.
    if (!depth) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // A fallback of 0 means that any memory type allowed for the image will do if none is
    // device-local.
    auto made = ctx_->create_image(info, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    if (!made) return made.take_error();
    t->image = made->handle;
    t->memory = made->memory;

    auto cmd = upload_commands();
    if (!cmd) return cmd.take_error();
    const VkImageAspectFlags aspects = aspect_flags(desc.format, TextureAspect::all);
    // The rest of the backend names GENERAL as the layout of an image, so a new one is moved there
    // before its first use. Starting from UNDEFINED is fine, as there are no contents to preserve
    // yet.
    image_barrier(cmd.value(), t->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, aspects);
    const VkImageSubresourceRange range{aspects, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    if (!depth) {
        const VkClearColorValue zero{};
        vkCmdClearColorImage(cmd.value(), t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
    // Keeps the image alive until the recorded barrier and clear have run on the GPU.
    upload_keep_.push_back(t);
    return std::shared_ptr<TextureImpl>(std::move(t));
}

Result<std::shared_ptr<SamplerImpl>> DeviceVk::create_sampler(const SamplerDesc& desc) {
    auto s = std::make_shared<SamplerVk>();
    s->owner = weak_from_this();
    s->desc = desc;
    s->ctx = ctx_;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = filter(desc.mag_filter);
    info.minFilter = filter(desc.min_filter);
    info.mipmapMode = desc.mipmap_filter == FilterMode::linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                               : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = address_mode(desc.address_mode_u);
    info.addressModeV = address_mode(desc.address_mode_v);
    info.addressModeW = address_mode(desc.address_mode_w);
    info.minLod = desc.lod_min_clamp;
    info.maxLod = desc.lod_max_clamp;
    // The request is capped at what the device supports: 16 on a device with a limit of 8 gives 8.
    // A result of 1 or less switches anisotropic filtering off, and maxAnisotropy is then ignored.
    const float anisotropy = std::min(float(desc.max_anisotropy), ctx_->max_anisotropy);
    info.anisotropyEnable = anisotropy > 1.0f ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = anisotropy;
    // Only a sampler with a compare function becomes a comparison sampler; undefined leaves it an
    // ordinary one.
    info.compareEnable = desc.compare != CompareFunction::undefined ? VK_TRUE : VK_FALSE;
    info.compareOp = compare_op(desc.compare);
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (VkResult r = vkCreateSampler(ctx_->device, &info, nullptr, &s->sampler); r != VK_SUCCESS)
        return Error{result_text(r)};
    return std::shared_ptr<SamplerImpl>(std::move(s));
}

Result<std::shared_ptr<BindGroupLayoutImpl>> DeviceVk::create_bind_group_layout(
    const BindGroupLayoutImpl& layout) {
    auto l = std::make_shared<BindGroupLayoutVk>();
    // Fills the base part from the description passed in, so later code can read the entries from
    // the finished object; the Vulkan members are set below.
    static_cast<BindGroupLayoutImpl&>(*l) = layout;
    l->owner = weak_from_this();
    l->ctx = ctx_;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const BindGroupLayoutEntry& e : layout.entries) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = e.binding;
        b.descriptorType = descriptor_type(e);
        // Each entry is one descriptor, not an array, which matches the count of 1 that
        // create_bind_group writes.
        b.descriptorCount = 1;
        b.stageFlags = stage_flags(e.visibility);
        bindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = std::uint32_t(bindings.size());
    info.pBindings = bindings.data();
    if (VkResult r = vkCreateDescriptorSetLayout(ctx_->device, &info, nullptr, &l->layout); r != VK_SUCCESS)
        return Error{result_text(r)};
    return std::shared_ptr<BindGroupLayoutImpl>(std::move(l));
}

// Allocates a set for the group's layout, then points each binding of it at its resource. The set
// is written once here and not updated later, so it can be used by several submissions at the same
// time.
Result<std::shared_ptr<BindGroupImpl>> DeviceVk::create_bind_group(const BindGroupImpl& group) {
    auto g = std::make_shared<BindGroupVk>();
    static_cast<BindGroupImpl&>(*g) = group;
    g->owner = weak_from_this();
    g->ctx = ctx_;
    const auto& layout = static_cast<const BindGroupLayoutVk&>(*group.layout);
    auto set = ctx_->allocate_set(layout.layout);
    if (!set) return set.take_error();
    g->set = set.value().first;
    g->pool = set.value().second;

    const std::size_t n = group.resources.size();
    // All three vectors get their full size up front. The writes hold pointers into buffers and
    // images, and growing those vectors inside the loop would leave the pointers dangling.
    std::vector<VkWriteDescriptorSet> writes(n);
    std::vector<VkDescriptorBufferInfo> buffers(n);
    std::vector<VkDescriptorImageInfo> images(n);
    for (std::size_t i = 0; i < n; ++i) {
        const BoundResource& r = group.resources[i];
        VkWriteDescriptorSet& w = writes[i];
        w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = g->set;
        w.dstBinding = r.layout->binding;
        w.descriptorCount = 1;
        w.descriptorType = descriptor_type(*r.layout);
        if (r.buffer) {
            // For a binding with a dynamic offset, the offset given at bind time is added to
            // r.offset; the size stays as written here.
            buffers[i] = {static_cast<const BufferVk&>(*r.buffer).buffer, r.offset, r.size};
            w.pBufferInfo = &buffers[i];
        } else if (r.sampler) {
            images[i].sampler = static_cast<const SamplerVk&>(*r.sampler).sampler;
            w.pImageInfo = &images[i];
        } else {
            images[i].imageView = static_cast<const TextureViewVk&>(*r.view).view;
            // Must name the layout the image is in when it is sampled, which is GENERAL throughout
            // this backend.
            images[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            w.pImageInfo = &images[i];
        }
    }
    vkUpdateDescriptorSets(ctx_->device, std::uint32_t(n), writes.data(), 0, nullptr);
    return std::shared_ptr<BindGroupImpl>(std::move(g));
}

Result<std::shared_ptr<PipelineLayoutImpl>> DeviceVk::create_pipeline_layout(
    const PipelineLayoutImpl& layout) {
    auto l = std::make_shared<PipelineLayoutVk>();
    static_cast<PipelineLayoutImpl&>(*l) = layout;
    l->owner = weak_from_this();
    l->ctx = ctx_;
    std::vector<VkDescriptorSetLayout> sets;
    // The position in this list is the set number, so layout.groups[2] becomes set 2.
    // EncoderVk::flush_groups uses the same index when it binds.
    for (const auto& g : layout.groups) sets.push_back(static_cast<const BindGroupLayoutVk&>(*g).layout);
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = std::uint32_t(sets.size());
    info.pSetLayouts = sets.data();
    if (VkResult r = vkCreatePipelineLayout(ctx_->device, &info, nullptr, &l->layout); r != VK_SUCCESS)
        return Error{result_text(r)};
    return std::shared_ptr<PipelineLayoutImpl>(std::move(l));
}

// Only stores the source. Compilation waits for create_render_pipeline, which has the pipeline's
// layout and description at hand, so an error in the shader text is reported there and not here.
Result<std::shared_ptr<ShaderModuleImpl>> DeviceVk::create_shader_module(const ShaderModuleDesc& desc) {
    auto m = std::make_shared<ShaderModuleVk>();
    m->owner = weak_from_this();
    m->label = desc.label;
    m->glsl = desc.glsl;
    return std::shared_ptr<ShaderModuleImpl>(std::move(m));
}

// Compiles the stages, translates each part of the description into its Vulkan structure and
// creates the pipeline in one call at the end. The structures point at each other and at local
// vectors, so those must stay alive and unchanged until that call. The shader modules are needed
// only for the creation and are released on each way out once any exist.
Result<std::shared_ptr<RenderPipelineImpl>> DeviceVk::create_render_pipeline(const RenderPipelineDesc& desc,
                                                                             const RenderPipelineImpl& info) {
    std::vector<VkShaderModule> modules;
    auto release_modules = [&] {
        for (VkShaderModule m : modules) vkDestroyShaderModule(ctx_->device, m, nullptr);
    };
    std::vector<VkPipelineShaderStageCreateInfo> stage_infos;
    for (const PipelineStage& s : pipeline_stages(desc)) {
        // A failure in a later stage also releases the modules of the stages before it, as they
        // are already in the list.
        auto words = compile_pipeline_stage(s, desc, *info.layout);
        if (!words) {
            release_modules();
            return words.take_error();
        }
        VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Vulkan wants the size in bytes, while the compiler returns 32-bit words: 300 words give
        // 1200.
        mi.codeSize = words.value().size() * 4;
        mi.pCode = words.value().data();
        VkShaderModule module = VK_NULL_HANDLE;
        if (VkResult r = vkCreateShaderModule(ctx_->device, &mi, nullptr, &module); r != VK_SUCCESS) {
            release_modules();
            return Error{s.error(result_text(r))};
        }
        // Added only after creation succeeded, so release_modules sees valid handles only.
        modules.push_back(module);
        VkPipelineShaderStageCreateInfo si{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        si.stage = s.stage == ShaderStage::vertex ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        si.module = module;
        si.pName = "main";
        stage_infos.push_back(si);
    }

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (std::size_t slot = 0; slot < desc.vertex_buffers.size(); ++slot) {
        const VertexBufferLayout& b = desc.vertex_buffers[slot];
        // The binding number is the slot, the same number EncoderVk::set_vertex_buffer passes when
        // it binds a buffer.
        bindings.push_back({std::uint32_t(slot), std::uint32_t(b.array_stride),
                            b.step_mode == VertexStepMode::instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                    : VK_VERTEX_INPUT_RATE_VERTEX});
        for (const VertexAttribute& a : b.attributes)
            attributes.push_back(
                {a.shader_location, std::uint32_t(slot), vertex_format(a.format), std::uint32_t(a.offset)});
    }
    VkPipelineVertexInputStateCreateInfo vertex{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex.vertexBindingDescriptionCount = std::uint32_t(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = std::uint32_t(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    switch (desc.primitive.topology) {
        case PrimitiveTopology::triangle_list:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            break;
        case PrimitiveTopology::triangle_strip:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
            break;
        case PrimitiveTopology::line_list:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
            break;
        case PrimitiveTopology::line_strip:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
            break;
        case PrimitiveTopology::point_list:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
            break;
    }
    // When a strip index format is given, the highest index value, 0xFFFF or 0xFFFFFFFF depending
    // on the index type, ends one strip and starts the next.
    assembly.primitiveRestartEnable = desc.primitive.strip_index_format ? VK_TRUE : VK_FALSE;

    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are given; the rectangles themselves are dynamic state that the encoder
    // records in begin_render_pass.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = desc.primitive.cull_mode == CullMode::none    ? VK_CULL_MODE_NONE
                      : desc.primitive.cull_mode == CullMode::front ? VK_CULL_MODE_FRONT_BIT
                                                                    : VK_CULL_MODE_BACK_BIT;
    // The viewport is flipped (see vk_local.h), so what WebGPU calls counter-clockwise stays so.
    raster.frontFace = desc.primitive.front_face == FrontFace::ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                   : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples =
        desc.multisample.count == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
    // Kept in a local because Vulkan takes a pointer to the mask, which has to stay valid until
    // the pipeline is created.
    const VkSampleMask mask = desc.multisample.mask;
    multisample.pSampleMask = &mask;
    multisample.alphaToCoverageEnable = desc.multisample.alpha_to_coverage_enabled ? VK_TRUE : VK_FALSE;

    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    if (desc.depth_stencil) {
        const DepthStencilState& ds = *desc.depth_stencil;
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = ds.depth_write_enabled ? VK_TRUE : VK_FALSE;
        depth.depthCompareOp = compare_op(ds.depth_compare);
        // Stencil testing follows the format alone. The face states are filled in below in either
        // case and are ignored while the test is off.
        depth.stencilTestEnable = has_stencil(ds.format) ? VK_TRUE : VK_FALSE;
        auto face = [&](const StencilFaceState& f) {
            VkStencilOpState s{};
            s.failOp = stencil_op(f.fail_op);
            s.depthFailOp = stencil_op(f.depth_fail_op);
            s.passOp = stencil_op(f.pass_op);
            s.compareOp = compare_op(f.compare);
            // The masks are shared by both faces. The reference value is left at zero here because
            // it is dynamic and comes from set_stencil_reference.
            s.compareMask = ds.stencil_read_mask;
            s.writeMask = ds.stencil_write_mask;
            return s;
        };
        depth.front = face(ds.stencil_front);
        depth.back = face(ds.stencil_back);
        depth.maxDepthBounds = 1.0f;
        // With both values at 0 the bias stays disabled, and the clamp is then not looked at
        // either.
        if (ds.depth_bias != 0 || ds.depth_bias_slope_scale != 0.0f) {
            raster.depthBiasEnable = VK_TRUE;
            raster.depthBiasConstantFactor = float(ds.depth_bias);
            raster.depthBiasSlopeFactor = ds.depth_bias_slope_scale;
            // Without the clamp feature Vulkan takes only 0 (no clamp).
            raster.depthBiasClamp = ctx_->depth_bias_clamp ? ds.depth_bias_clamp : 0.0f;
        }
    }

    std::vector<VkPipelineColorBlendAttachmentState> blends;
    for (const ColorTargetState& t : desc.targets) {
        VkPipelineColorBlendAttachmentState b{};
        b.colorWriteMask = VkColorComponentFlags(t.write_mask);  // same bit order as Vulkan
        // Without a blend state blendEnable stays 0, so the shader output replaces the target,
        // still subject to the write mask.
        if (t.blend) {
            b.blendEnable = VK_TRUE;
            b.srcColorBlendFactor = blend_factor(t.blend->color.src_factor);
            b.dstColorBlendFactor = blend_factor(t.blend->color.dst_factor);
            b.colorBlendOp = blend_op(t.blend->color.operation);
            b.srcAlphaBlendFactor = blend_factor(t.blend->alpha.src_factor);
            b.dstAlphaBlendFactor = blend_factor(t.blend->alpha.dst_factor);
            b.alphaBlendOp = blend_op(t.blend->alpha.operation);
        }
        blends.push_back(b);
    }
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = std::uint32_t(blends.size());
    blend.pAttachments = blends.data();

    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                             VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = std::uint32_t(std::size(dynamic_states));
    dynamic.pDynamicStates = dynamic_states;

    // Same order and number as the blend states above, one for each target. The attachments passed
    // to begin_render_pass must have these formats, because Vulkan checks nothing on its own.
    std::vector<VkFormat> color_formats;
    for (const ColorTargetState& t : desc.targets) color_formats.push_back(ctx_->format(t.format));
    // Chained into the pipeline through pNext below, this takes the place of a VkRenderPass, which
    // matches the vkCmdBeginRendering the encoder uses.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = std::uint32_t(color_formats.size());
    rendering.pColorAttachmentFormats = color_formats.data();
    if (desc.depth_stencil) {
        rendering.depthAttachmentFormat = ctx_->format(desc.depth_stencil->format);
        if (has_stencil(desc.depth_stencil->format))
            rendering.stencilAttachmentFormat = rendering.depthAttachmentFormat;
    }

    const auto& layout = static_cast<const PipelineLayoutVk&>(*info.layout);
    VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
    pi.stageCount = std::uint32_t(stage_infos.size());
    pi.pStages = stage_infos.data();
    pi.pVertexInputState = &vertex;
    pi.pInputAssemblyState = &assembly;
    pi.pViewportState = &viewport;
    pi.pRasterizationState = &raster;
    pi.pMultisampleState = &multisample;
    pi.pDepthStencilState = desc.depth_stencil ? &depth : nullptr;
    pi.pColorBlendState = &blend;
    pi.pDynamicState = &dynamic;
    pi.layout = layout.layout;

    auto p = std::make_shared<RenderPipelineVk>();
    static_cast<RenderPipelineImpl&>(*p) = info;
    p->owner = weak_from_this();
    p->ctx = ctx_;
    p->vk_layout = layout.layout;
    const VkResult r = vkCreateGraphicsPipelines(ctx_->device, VK_NULL_HANDLE, 1, &pi, nullptr, &p->pipeline);
    // The pipeline no longer needs its modules once the call returns, so they go whether or not it
    // succeeded.
    release_modules();
    if (r != VK_SUCCESS) return Error{result_text(r)};
    return std::shared_ptr<RenderPipelineImpl>(std::move(p));
}

// The encoder takes ownership of a command buffer that is already recording. If it is never
// submitted, the encoder frees the buffer itself.
Result<std::unique_ptr<BackendEncoder>> DeviceVk::create_encoder(const std::string&) {
    auto cmd = begin_one_shot();
    if (!cmd) return cmd.take_error();
    return std::unique_ptr<BackendEncoder>(std::make_unique<EncoderVk>(ctx_, cmd.value()));
}

// ---------------------------------------------------------------------------------------------------
// Queue writes

Result<VkCommandBuffer> DeviceVk::begin_one_shot() {
    // Returns a command buffer in the recording state. A spare one can be begun straight away
    // because retire reset it before keeping it. The caller must pass the buffer to submit_lists
    // or free it.
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (!spare_commands_.empty()) {
        cmd = spare_commands_.back();
        spare_commands_.pop_back();
    } else {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = ctx_->command_pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        if (VkResult r = vkAllocateCommandBuffers(ctx_->device, &info, &cmd); r != VK_SUCCESS)
            return Error{result_text(r)};
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each recording is submitted once and then reset or freed, and this flag tells the driver so.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    return cmd;
}

Result<VkCommandBuffer> DeviceVk::upload_commands() {
    // All uploads between two submissions share this one buffer. submit_lists sets upload_ back to
    // null, and the next upload then opens a new buffer.
    if (upload_ != VK_NULL_HANDLE) return upload_;
    auto cmd = begin_one_shot();
    if (!cmd) return cmd.take_error();
    upload_ = cmd.value();
    full_barrier(upload_);  // after everything submitted before, which may still read what we overwrite
    return upload_;
}

// Reserves size bytes of mapped staging memory and returns the chunk with the offset inside it. It
// looks first at the chunk filled last, then at the spare ones, and creates a new chunk only if
// neither has room. The pointer refers to an element of staged_, so use it before staging anything
// else.
Result<std::pair<StagingChunk*, std::uint64_t>> DeviceVk::stage(std::uint64_t size) {
    constexpr std::uint64_t align = 16;
    if (!staged_.empty()) {
        StagingChunk& c = staged_.back();
        // Rounds up to the next multiple of 16: with 100 bytes used, the new block starts at 112,
        // and a block of 20 bytes leaves used at 132. An image copy needs an offset that is a
        // multiple of the texel size, which 16 satisfies for the colour formats listed above.
        const std::uint64_t at = (c.used + align - 1) / align * align;
        if (at + size <= c.size) {
            c.used = at + size;
            return std::pair{&c, at};
        }
    }
    // Takes the first spare chunk that is large enough. The space left in the chunk used so far is
    // given up until that chunk has retired.
    for (std::size_t i = 0; i < spare_chunks_.size(); ++i) {
        if (spare_chunks_[i].size >= size) {
            staged_.push_back(spare_chunks_[i]);
            spare_chunks_.erase(spare_chunks_.begin() + std::ptrdiff_t(i));
            staged_.back().used = size;
            return std::pair{&staged_.back(), std::uint64_t(0)};
        }
    }
    StagingChunk c;
    // A write larger than 4 MiB gets a chunk of exactly its own size, and smaller ones share a
    // chunk of 4 MiB.
    c.size = std::max(size, staging_chunk_bytes);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = c.size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    constexpr VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Both flag sets are the same because there is no useful second choice: the chunk has to be
    // mappable, and coherent memory spares the writers a flush.
    auto made = ctx_->create_buffer(info, host, host);
    if (!made) return made.take_error();
    c.buffer = made->handle;
    c.memory = made->memory;
    void* mapped = nullptr;
    // The chunk stays mapped for as long as it exists, also while it waits among the spare ones.
    if (VkResult r = vkMapMemory(ctx_->device, c.memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
        drop_chunk(c);
        return Error{result_text(r)};
    }
    c.mapped = static_cast<std::uint8_t*>(mapped);
    c.used = size;
    staged_.push_back(c);
    return std::pair{&staged_.back(), std::uint64_t(0)};
}

// Copies the data into staging memory at once, so the caller may reuse its span on return, and
// records the copy to the buffer for the next submission. The range must lie within the buffer and
// the buffer must have room for it; neither is checked here.
Status DeviceVk::write_buffer(const BufferImpl& buffer, std::uint64_t offset,
                              std::span<const std::uint8_t> data) {
    auto cmd = upload_commands();
    if (!cmd) return cmd.take_error();
    auto at = stage(data.size());
    if (!at) return at.take_error();
    auto [chunk, chunk_offset] = at.value();
    std::memcpy(chunk->mapped + chunk_offset, data.data(), data.size());
    const VkBufferCopy region{chunk_offset, offset, data.size()};
    vkCmdCopyBuffer(cmd.value(), chunk->buffer, static_cast<const BufferVk&>(buffer).buffer, 1, &region);
    // The copy names only the raw handle, so this reference is what keeps the target alive until
    // the copy has run.
    upload_keep_.push_back(buffer.shared_from_this());
    return {};
}

// Works like write_buffer, but repacks the rows on the way. It writes the colour aspect of one mip
// level and expects size and origin to lie inside that level.
Status DeviceVk::write_texture(const TextureImpl& texture, std::uint32_t mip_level, const Origin3d& origin,
                               std::span<const std::uint8_t> data, const TexelCopyBufferLayout& layout,
                               const Extent3d& size) {
    auto cmd = upload_commands();
    if (!cmd) return cmd.take_error();
    // A swapchain image just acquired is in no layout yet; copy into it only once it is GENERAL.
    const auto& target = static_cast<const TextureVk&>(texture);
    if (target.fresh) {
        image_barrier(cmd.value(), target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                      VK_IMAGE_ASPECT_COLOR_BIT);
        // The flag is cleared as soon as the barrier is recorded, so submit does not repeat it. A
        // second transition from UNDEFINED could discard the pixels copied in between.
        target.fresh = false;
    }
    // The bytes a row really holds, without the caller's padding. For 3 texels of rgba8unorm this
    // is 12; with bytes_per_row = 256, row 1 is read at layout.offset + 256 and stored at
    // chunk_offset + 12.
    const std::uint64_t row = std::uint64_t(size.width) * texel_bytes(texture.desc.format);
    auto at = stage(row * size.height);
    if (!at) return at.take_error();
    auto [chunk, chunk_offset] = at.value();
    for (std::uint32_t y = 0; y < size.height; ++y)  // rows packed tightly in staging
        std::memcpy(chunk->mapped + chunk_offset + y * row,
                    data.data() + layout.offset + std::uint64_t(y) * layout.bytes_per_row, row);
    // bufferRowLength and bufferImageHeight stay 0, which tells Vulkan that the rows are tightly
    // packed, as the loop above leaves them.
    VkBufferImageCopy region{};
    region.bufferOffset = chunk_offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip_level, 0, 1};
    region.imageOffset = {std::int32_t(origin.x), std::int32_t(origin.y), 0};
    region.imageExtent = {size.width, size.height, 1};
    vkCmdCopyBufferToImage(cmd.value(), chunk->buffer, static_cast<const TextureVk&>(texture).image,
                           VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    upload_keep_.push_back(texture.shared_from_this());
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Submissions

void DeviceVk::retire(bool wait_all) {
    // Walks the submissions from the oldest on and recycles what each one used. Without wait_all
    // it stops at the first unfinished fence, so done_number_ moves forward in order and
    // submissions up to that number are finished.
    while (!inflight_.empty()) {
        Inflight& f = inflight_.front();
        if (wait_all) {
            vkWaitForFences(ctx_->device, 1, &f.fence, VK_TRUE, UINT64_MAX);
        } else if (vkGetFenceStatus(ctx_->device, f.fence) != VK_SUCCESS) {
            break;
        }
        for (VkCommandBuffer c : f.commands) {
            // A buffer is kept only while there is room and its reset succeeds, since
            // begin_one_shot begins spare buffers without further preparation.
            if (spare_commands_.size() < spare_commands_kept && vkResetCommandBuffer(c, 0) == VK_SUCCESS)
                spare_commands_.push_back(c);
            else
                vkFreeCommandBuffers(ctx_->device, ctx_->command_pool, 1, &c);
        }
        // A fence has to be unsignalled when it is submitted again, so it is reset before it joins
        // the spare ones.
        vkResetFences(ctx_->device, 1, &f.fence);
        spare_fences_.push_back(f.fence);
        for (StagingChunk& c : f.chunks) {
            if (spare_chunks_.size() < spare_chunks_kept) {
                c.used = 0;
                spare_chunks_.push_back(c);
            } else {
                drop_chunk(c);
            }
        }
        done_number_ = f.number;
        // Dropping the record also releases its keep list. Resources whose last reference was
        // there are destroyed now, when the GPU has finished with them.
        inflight_.pop_front();
    }
}

// The one way onto the queue. It takes ownership of lists and keep, puts pending uploads in front,
// submits under a fence and returns the number that wait_for accepts. If the queue refuses the
// submission, the command buffers are freed here, so the caller must not free them again.
Result<std::uint64_t> DeviceVk::submit_lists(std::vector<VkCommandBuffer> lists, Keep keep,
                                             VkSemaphore signal) {
    // Done first so that fences, chunks and command buffers of finished work are available for
    // reuse before new ones are made.
    retire(false);
    if (upload_ != VK_NULL_HANDLE) {
        vkEndCommandBuffer(upload_);
        // The uploads go in front, so that data written before this call is in place when the
        // caller's commands read it.
        lists.insert(lists.begin(), upload_);
        upload_ = VK_NULL_HANDLE;
        keep.insert(keep.end(), std::make_move_iterator(upload_keep_.begin()),
                    std::make_move_iterator(upload_keep_.end()));
        upload_keep_.clear();
    }
    VkFence fence = VK_NULL_HANDLE;
    if (!spare_fences_.empty()) {
        fence = spare_fences_.back();
        spare_fences_.pop_back();
    } else {
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        if (VkResult r = vkCreateFence(ctx_->device, &fi, nullptr, &fence); r != VK_SUCCESS)
            return Error{result_text(r)};
    }
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = std::uint32_t(lists.size());
    info.pCommandBuffers = lists.data();
    // The semaphore is signalled once all the lists are done.
    if (signal != VK_NULL_HANDLE) {
        info.signalSemaphoreCount = 1;
        info.pSignalSemaphores = &signal;
    }
    if (VkResult r = vkQueueSubmit(queue_, 1, &info, fence); r != VK_SUCCESS) {
        // The fence was not used, so it is still unsignalled and can go back as it is.
        spare_fences_.push_back(fence);
        vkFreeCommandBuffers(ctx_->device, ctx_->command_pool, std::uint32_t(lists.size()), lists.data());
        return Error{fmt::format("submit: {}", result_text(r))};
    }
    Inflight f;
    f.number = next_number_++;
    f.fence = fence;
    f.commands = std::move(lists);
    f.keep = std::move(keep);
    // The chunks hold the bytes that the upload list copies from, so they stay with this
    // submission and are not reused before its fence has signalled.
    f.chunks = std::move(staged_);
    // A vector that has been moved from may hold anything, so it is emptied explicitly before the
    // next stage call looks at it.
    staged_.clear();
    inflight_.push_back(std::move(f));
    return inflight_.back().number;
}

// Takes the recorded list and the resource references out of each command buffer, which leaves it
// empty and unfit for a second submission. The lists keep the order given, and all of them go to
// the queue as one submission.
Status DeviceVk::submit(std::span<CommandBufferImpl* const> command_buffers) {
    std::vector<VkCommandBuffer> lists;
    Keep keep;
    for (CommandBufferImpl* c : command_buffers) {
        // A swapchain image comes out of acquisition in no layout; the upload list, which runs first,
        // moves it to GENERAL before this submission draws into it.
        for (const auto& texture : c->surface_textures) {
            const auto& t = static_cast<const TextureVk&>(*texture);
            // Clearing the flag below means that a surface texture used by several of these
            // command buffers, or already moved by write_texture, gets one transition only.
            if (!t.fresh) continue;
            auto cmd = upload_commands();
            if (!cmd) return cmd.take_error();
            image_barrier(cmd.value(), t.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
            t.fresh = false;
        }
        // From here on the encoder no longer owns the list, so resetting it on the next line does
        // not free what is about to be submitted.
        lists.push_back(static_cast<EncoderVk&>(*c->commands).release());
        c->commands.reset();
        keep.insert(keep.end(), std::make_move_iterator(c->keep.begin()),
                    std::make_move_iterator(c->keep.end()));
        c->keep.clear();
    }
    auto n = submit_lists(std::move(lists), std::move(keep), VK_NULL_HANDLE);
    if (!n) return n.take_error();
    return {};
}

// Submits at most one list that the caller recorded itself. With a null extra the submission may
// hold just the pending uploads, or no list at all, and still signals the semaphore.
Result<std::uint64_t> DeviceVk::submit_raw(VkCommandBuffer extra, VkSemaphore signal) {
    std::vector<VkCommandBuffer> lists;
    if (extra != VK_NULL_HANDLE) lists.push_back(extra);
    return submit_lists(std::move(lists), {}, signal);
}

// Waits for the oldest fence and retires, until the number is reached. With 5, 6 and 7 in flight,
// wait_for(6) waits for 5, retires it, then does the same for 6 unless that had finished too. A
// number that is already done returns at once. Uploads not yet submitted are not covered.
Status DeviceVk::wait_for(std::uint64_t submission) {
    while (done_number_ < submission && !inflight_.empty()) {
        Inflight& f = inflight_.front();
        if (VkResult r = vkWaitForFences(ctx_->device, 1, &f.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
            return Error{result_text(r)};
        retire(false);
    }
    return {};
}

Status DeviceVk::wait_idle() {
    // Pending uploads would otherwise stay unsubmitted, and the queue would look idle with writes
    // still to come.
    if (upload_ != VK_NULL_HANDLE) {
        auto n = submit_raw(VK_NULL_HANDLE, VK_NULL_HANDLE);
        if (!n) return n.take_error();
    }
    if (VkResult r = vkQueueWaitIdle(queue_); r != VK_SUCCESS) return Error{result_text(r)};
    // The queue is empty by now, so this does not block; it hands the resources of all submissions
    // back.
    retire(true);
    return {};
}

// Copies mip 0 of a colour texture into host memory and blocks until the GPU is done. The result
// has tightly packed rows from the top: 640 by 480 texels of 4 bytes give 2560 bytes a row and
// 1228800 in all. Pending uploads are submitted along with the copy, ahead of it, so earlier
// writes show up in the result. The texture needs copy_src usage.
Result<std::vector<std::uint8_t>> DeviceVk::read_texture(const TextureImpl& texture) {
    const auto& t = static_cast<const TextureVk&>(texture);
    const std::uint64_t row = std::uint64_t(t.desc.size.width) * texel_bytes(t.desc.format);
    const std::uint64_t bytes = row * t.desc.size.height;

    // A staging chunk of its own, so the readback never shares memory with pending writes.
    StagingChunk c;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    auto made =
        ctx_->create_buffer(bi, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!made) return made.take_error();
    c.buffer = made->handle;
    c.memory = made->memory;

    auto cmd = begin_one_shot();
    if (!cmd) {
        drop_chunk(c);
        return cmd.take_error();
    }
    // Makes earlier rendering and uploads to the image visible to the copy that follows.
    full_barrier(cmd.value());
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {t.desc.size.width, t.desc.size.height, 1};
    vkCmdCopyImageToBuffer(cmd.value(), t.image, VK_IMAGE_LAYOUT_GENERAL, c.buffer, 1, &region);
    // Waiting for the fence alone does not make the copied bytes visible to the host; this barrier
    // from transfer writes to host reads does.
    VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd.value(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &to_host, 0, nullptr, 0, nullptr);
    vkEndCommandBuffer(cmd.value());
    // Only the texture goes into the keep list. The readback chunk belongs to this function, which
    // destroys it itself after the wait.
    Keep keep{texture.shared_from_this()};
    auto n = submit_lists({cmd.value()}, std::move(keep), VK_NULL_HANDLE);
    if (!n) {
        drop_chunk(c);
        return n.take_error();
    }
    if (Status s = wait_for(n.value()); s.failed()) {
        drop_chunk(c);
        return *s;
    }
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(ctx_->device, c.memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
        drop_chunk(c);
        return Error{result_text(r)};
    }
    // The cached memory type need not be coherent, so stale cache lines must be dropped before the
    // bytes are read. On coherent memory the call does no harm.
    const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, c.memory, 0,
                                    VK_WHOLE_SIZE};
    vkInvalidateMappedMemoryRanges(ctx_->device, 1, &range);
    std::vector<std::uint8_t> out(bytes);
    std::memcpy(out.data(), mapped, bytes);
    vkUnmapMemory(ctx_->device, c.memory);
    drop_chunk(c);
    return out;
}

}  // namespace korvale::gpu::vk
