// Vulkan command recording.

#include "platform/gpu/vulkan/vk_local.h"

namespace korvale::gpu::vk {

// Records render passes and buffer copies into one Vulkan command buffer, cmd_. begin_render_pass
// opens dynamic rendering and puts the draw state back to its defaults; set_pipeline and
// set_bind_group then only note in layout_, layout_groups_ and groups_ which sets are to be bound,
// and both draw calls run flush_groups to bind them first. A pass therefore needs a pipeline
// before its first draw. finish ends the recording, after which DeviceVk::submit takes the buffer
// over; one still held here is freed with the encoder.
EncoderVk::~EncoderVk() {
    if (cmd_ != VK_NULL_HANDLE) vkFreeCommandBuffers(ctx_->device, ctx_->command_pool, 1, &cmd_);
}

void EncoderVk::begin_render_pass(const PassDesc& pass) {
    // Makes the writes of earlier commands visible to this pass. It must come before
    // vkCmdBeginRendering, as such a barrier is not allowed inside dynamic rendering.
    full_barrier(cmd_);
    std::vector<VkRenderingAttachmentInfo> colors;
    colors.reserve(pass.colors.size());
    for (const PassColor& c : pass.colors) {
        const auto& view = static_cast<const TextureViewVk&>(*c.view);
        VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        a.imageView = view.view;
        // The device moves its images to GENERAL and keeps them there, so a texture drawn in one
        // pass can be sampled in the next with a memory barrier alone.
        a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        a.loadOp = c.load_op == LoadOp::clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp =
            c.store_op == StoreOp::store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.clearValue.color.float32[0] = float(c.clear_value.r);
        a.clearValue.color.float32[1] = float(c.clear_value.g);
        a.clearValue.color.float32[2] = float(c.clear_value.b);
        a.clearValue.color.float32[3] = float(c.clear_value.a);
        colors.push_back(a);
    }
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {pass.width, pass.height}};
    info.layerCount = 1;
    info.colorAttachmentCount = std::uint32_t(colors.size());
    info.pColorAttachments = colors.data();
    // Declared outside the branch because info holds pointers to both until vkCmdBeginRendering
    // reads them.
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    if (pass.depth_stencil) {
        const PassDepthStencil& ds = *pass.depth_stencil;
        const auto& view = static_cast<const TextureViewVk&>(*ds.view);
        depth.imageView = view.view;
        depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        depth.loadOp =
            ds.depth_load == LoadOp::clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = ds.depth_store == StoreOp::store ? VK_ATTACHMENT_STORE_OP_STORE
                                                         : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        depth.clearValue.depthStencil = {ds.depth_clear, 0};
        info.pDepthAttachment = &depth;
        if (has_stencil(view.format)) {
            stencil.imageView = view.view;
            stencil.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            stencil.loadOp =
                ds.stencil_load == LoadOp::clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
            stencil.storeOp = ds.stencil_store == StoreOp::store ? VK_ATTACHMENT_STORE_OP_STORE
                                                                 : VK_ATTACHMENT_STORE_OP_DONT_CARE;
            stencil.clearValue.depthStencil = {0.0f, ds.stencil_clear};
            info.pStencilAttachment = &stencil;
        }
    }
    vkCmdBeginRendering(cmd_, &info);
    // Pipelines declare viewport, scissor, stencil reference and blend constants as dynamic, so
    // they need a value recorded before a draw even when the caller sets none.
    set_viewport(0, 0, float(pass.width), float(pass.height), 0, 1);
    set_scissor_rect(0, 0, pass.width, pass.height);
    vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(cmd_, zero);
    // With no layout remembered, the first set_pipeline of the pass counts as a change; with the
    // sets nulled, it marks nothing from an earlier pass for binding.
    layout_ = VK_NULL_HANDLE;
    layout_groups_ = 0;
    for (Group& g : groups_) {  // keeps the offsets' room for the next pass
        g.set = VK_NULL_HANDLE;
        g.offsets.clear();
        g.dirty = false;
    }
}

void EncoderVk::end_render_pass() {
    vkCmdEndRendering(cmd_);
}

void EncoderVk::set_pipeline(const RenderPipelineImpl& pipeline) {
    const auto& p = static_cast<const RenderPipelineVk&>(pipeline);
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    if (p.vk_layout != layout_) {
        // Sets bound under another layout may not carry over; bind them again at the next draw.
        layout_ = p.vk_layout;
        for (Group& g : groups_) g.dirty = g.set != VK_NULL_HANDLE;
    }
    layout_groups_ = p.layout->groups.size();
}

void EncoderVk::set_bind_group(std::uint32_t index, const BindGroupImpl& group,
                               std::span<const std::uint32_t> dynamic_offsets) {
    // The index must lie within groups_, which is not checked here. The offsets are copied because
    // the binding waits for the next draw, when the caller's span may be gone.
    Group& g = groups_[index];
    g.set = static_cast<const BindGroupVk&>(group).set;
    g.offsets.assign(dynamic_offsets.begin(), dynamic_offsets.end());
    g.dirty = true;
}

// Binds the changed sets among the first layout_groups_ slots. With groups 0 and 1 set and a
// pipeline of one group, only set 0 is bound; set 1 stays dirty until a pipeline with two groups
// is current.
void EncoderVk::flush_groups() {
    for (std::size_t i = 0; i < layout_groups_; ++i) {
        Group& g = groups_[i];
        if (!g.dirty) continue;
        vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, std::uint32_t(i), 1, &g.set,
                                std::uint32_t(g.offsets.size()), g.offsets.data());
        g.dirty = false;
    }
}

void EncoderVk::set_vertex_buffer(std::uint32_t slot, const BufferImpl& buffer, std::uint64_t offset) {
    const VkBuffer b = static_cast<const BufferVk&>(buffer).buffer;
    const VkDeviceSize o = offset;
    vkCmdBindVertexBuffers(cmd_, slot, 1, &b, &o);
}

void EncoderVk::set_index_buffer(const BufferImpl& buffer, IndexFormat format, std::uint64_t offset) {
    vkCmdBindIndexBuffer(cmd_, static_cast<const BufferVk&>(buffer).buffer, offset,
                         format == IndexFormat::uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

// For y = 0 and height = 600 Vulkan gets y = 600 and height = -600, so clip-space y = 1 lands on
// row 0 and y = -1 on row 600. The scissor rectangle is not flipped.
void EncoderVk::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
    // Flipped: clip-space y points up, as in WebGPU.
    const VkViewport v{x, y + height, width, -height, min_depth, max_depth};
    vkCmdSetViewport(cmd_, 0, 1, &v);
}

void EncoderVk::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                 std::uint32_t height) {
    const VkRect2D r{{std::int32_t(x), std::int32_t(y)}, {width, height}};
    vkCmdSetScissor(cmd_, 0, 1, &r);
}

void EncoderVk::set_stencil_reference(std::uint32_t reference) {
    vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

void EncoderVk::set_blend_constant(const Color& color) {
    const float c[4] = {float(color.r), float(color.g), float(color.b), float(color.a)};
    vkCmdSetBlendConstants(cmd_, c);
}

void EncoderVk::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                     std::uint32_t first_instance) {
    flush_groups();
    vkCmdDraw(cmd_, vertex_count, instance_count, first_vertex, first_instance);
}

void EncoderVk::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                             std::uint32_t first_index, std::int32_t base_vertex,
                             std::uint32_t first_instance) {
    flush_groups();
    vkCmdDrawIndexed(cmd_, index_count, instance_count, first_index, base_vertex, first_instance);
}

void EncoderVk::copy_buffer_to_buffer(const BufferImpl& source, std::uint64_t source_offset,
                                      const BufferImpl& destination, std::uint64_t destination_offset,
                                      std::uint64_t size) {
    // Lets the copy see earlier writes. Neither this barrier nor the copy may be recorded between
    // begin_render_pass and end_render_pass.
    full_barrier(cmd_);
    const VkBufferCopy region{source_offset, destination_offset, size};
    vkCmdCopyBuffer(cmd_, static_cast<const BufferVk&>(source).buffer,
                    static_cast<const BufferVk&>(destination).buffer, 1, &region);
}

Status EncoderVk::finish() {
    // The vkCmd calls return nothing, so a failure while recording, such as lack of memory, shows
    // up here.
    if (VkResult r = vkEndCommandBuffer(cmd_); r != VK_SUCCESS) return Error{result_text(r)};
    return {};
}

}  // namespace korvale::gpu::vk
