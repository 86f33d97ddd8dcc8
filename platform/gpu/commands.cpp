// Command encoders and render passes: the front end's checks on every recorded command.
//
// The checks are the ones that keep the GPU from reading or writing outside what was bound: ranges
// of vertex, instance and index data, dynamic offsets, attachment and pipeline formats, bind group
// layouts. They are kept cheap, since a frame records thousands of draws.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/gpu/gpu_local.h"

namespace korvale::gpu {

using namespace detail;

// Keeps the first error only, since later ones usually follow from it. Recording calls return
// nothing, so the text waits here until finish hands it out. With the label "main" a message reads
// "encoder main: draw: no pipeline set".
void EncoderState::fail(std::string text) {
    if (!error) error = Error{label.empty() ? std::move(text) : fmt::format("encoder {}: {}", label, text)};
}

namespace {

template <class T>
bool of_device(const std::shared_ptr<T>& impl, const EncoderState& s) {
    // Callers dereference the handle right after this test, so a false result has to cover an
    // empty handle as well as one from another device.
    return is_of(impl, s.device);
}

// Guards every recording call of a pass. A null state means a pass that is empty, moved from or
// already ended, and the call is dropped silently. After an error calls are dropped too, which
// keeps the first message and keeps the backend from being touched.
bool pass_usable(EncoderState* s, const char* call) {
    if (s == nullptr || s->error) return false;
    if (!s->in_pass) {
        s->fail(fmt::format("{}: the pass has ended", call));
        return false;
    }
    return true;
}

// The bytes the last element of a draw reads from a slot: (first + count - 1) x stride + element.
bool range_fits(std::uint64_t first, std::uint64_t count, const RenderPipelineImpl::Slot& slot,
                std::uint64_t bound) {
    // Returning early for a count of 0 also keeps first + count - 1 from wrapping when first is 0.
    // The last element needs only its own bytes, not a whole stride: first 2, count 3, stride 16
    // and element 12 need 4 x 16 + 12 = 76 bytes, not 80.
    if (count == 0 || slot.element_bytes == 0) return true;
    return (first + count - 1) * slot.stride + slot.element_bytes <= bound;
}

// Checks that everything the pipeline needs is bound. It runs at each draw and not in the setters,
// because pipeline, groups and buffers may be set in any order and replaced between draws.
bool check_draw_state(EncoderState& s, const char* call) {
    const RenderPipelineImpl* p = s.pipeline;
    if (p == nullptr) {
        s.fail(fmt::format("{}: no pipeline set", call));
        return false;
    }
    for (std::size_t i = 0; i < p->layout->groups.size(); ++i) {
        const BindGroupImpl* g = s.groups[i];
        if (g == nullptr) {
            s.fail(fmt::format("{}: pipeline {} needs bind group {}", call, p->label, i));
            return false;
        }
        // Comparing pointers settles the common case cheaply. Only different layout objects are
        // compared entry by entry, so a group made with an equal but separate layout still fits.
        if (g->layout != p->layout->groups[i] && !g->layout->same_entries(*p->layout->groups[i])) {
            s.fail(fmt::format("{}: bind group {} ({}) does not fit pipeline {}'s layout", call, i, g->label,
                               p->label));
            return false;
        }
    }
    for (std::size_t slot = 0; slot < p->slots.size(); ++slot) {
        if (s.vertex_buffers[slot].buffer == nullptr) {
            s.fail(fmt::format("{}: pipeline {} needs vertex buffer {}", call, p->label, slot));
            return false;
        }
    }
    return true;
}

// Tests the draw's ranges against the sizes bound in each slot the pipeline reads. Counts arrive
// widened to 64 bits, so adding first and count cannot wrap as it could in 32. Slots stepped per
// instance are tested in indexed draws as well, as their range is known from the arguments.
bool check_vertex_ranges(EncoderState& s, const char* call, std::uint64_t first_vertex,
                         std::uint64_t vertex_count, std::uint64_t first_instance,
                         std::uint64_t instance_count, bool indexed) {
    const RenderPipelineImpl* p = s.pipeline;
    for (std::size_t slot = 0; slot < p->slots.size(); ++slot) {
        const RenderPipelineImpl::Slot& sl = p->slots[slot];
        const std::uint64_t bound = s.vertex_buffers[slot].size;
        const bool per_instance = sl.step == VertexStepMode::instance;
        if (!per_instance && indexed) continue;  // index values are not known here; robust access covers them
        const bool fits = per_instance ? range_fits(first_instance, instance_count, sl, bound)
                                       : range_fits(first_vertex, vertex_count, sl, bound);
        if (!fits) {
            s.fail(fmt::format("{}: vertex buffer {} holds {} bytes, too few for the {} asked for", call,
                               slot, bound, per_instance ? "instances" : "vertices"));
            return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Encoder

CommandEncoder Device::create_command_encoder(const CommandEncoderDesc& desc) {
    auto state = std::make_shared<EncoderState>();
    state->device = core_;
    state->label = desc.label;
    // A failure here still gives back an encoder, with the error stored in it. Every recording
    // call tests the error before it uses the backend commands, so those may stay null in that
    // case, and the caller learns of the failure from finish.
    if (!core_) {
        state->fail("the device is empty");
        return CommandEncoder(std::move(state));
    }
    auto commands = core_->create_encoder(desc.label);
    if (!commands) {
        state->fail(commands.error());
    } else {
        state->commands = std::move(commands.value());
    }
    return CommandEncoder(std::move(state));
}

CommandEncoder::~CommandEncoder() = default;

// Validates the whole description before the backend sees any of it, then resets the per-pass
// state and opens the pass. A failure stores the error and returns a pass whose calls do nothing,
// so callers need not test the result; finish reports it.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
    EncoderState* s = state_.get();
    if (s == nullptr) return RenderPass();
    if (s->error) return RenderPass(state_);
    auto fail = [&](std::string_view text) {
        s->fail(desc.label.empty() ? fmt::format("render pass: {}", text)
                                   : fmt::format("render pass {}: {}", desc.label, text));
        return RenderPass(state_);
    };
    if (s->finished) return fail("the encoder is finished");
    if (s->in_pass) return fail("another pass is still open");
    const Limits& l = s->device->limits;
    if (desc.color_attachments.empty() && !desc.depth_stencil_attachment) return fail("no attachments");
    if (desc.color_attachments.size() > l.max_color_attachments)
        return fail(fmt::format("{} colour attachments, above the limit of {}", desc.color_attachments.size(),
                                l.max_color_attachments));
    PassDesc pass;
    pass.label = desc.label;
    // The formats are filled in as attachments pass their checks, and set_pipeline compares
    // against them later. A failure halfway leaves them incomplete, which does no harm because the
    // stored error stops every later call.
    s->pass_color_formats.clear();
    std::uint32_t samples = 0;
    // Runs the checks shared by colour and depth views and gives the view back, or null once the
    // error is stored. The pass that fail returns is dropped here, so the caller has to return one
    // itself.
    auto check_view = [&](const TextureView* view, const char* what) -> const TextureViewImpl* {
        if (view == nullptr || !of_device(view->impl(), *s)) {
            fail(fmt::format("the {} view is empty or of another device", what));
            return nullptr;
        }
        const TextureViewImpl& v = *view->impl();
        // A view can outlive the frame its surface texture belonged to, so holding the view does
        // not prove that the texture may still be drawn to.
        if (v.texture->surface != nullptr && !v.texture->held_by_surface()) {
            fail("the surface texture was already presented");
            return nullptr;
        }
        if (!has_all(v.texture->desc.usage, TextureUsage::render_attachment)) {
            fail(fmt::format("texture {} lacks render-attachment usage", v.texture->desc.label));
            return nullptr;
        }
        if (v.mip_level_count != 1) {
            fail(fmt::format("the {} view must hold one mip level", what));
            return nullptr;
        }
        // A width of 0 marks the first attachment, which sets the size and sample count for the
        // rest. After a 1920 x 1080 view with 4 samples, a 1920 x 1080 view with 1 sample is
        // refused.
        if (pass.width == 0) {
            pass.width = v.width;
            pass.height = v.height;
            samples = v.texture->desc.sample_count;
        } else if (pass.width != v.width || pass.height != v.height ||
                   samples != v.texture->desc.sample_count) {
            fail("the attachments differ in size or sample count");
            return nullptr;
        }
        return &v;
    };
    // Each attachment is a subresource of its own: two attachments writing one image is undefined.
    std::vector<std::pair<const TextureImpl*, std::uint32_t>> attached;
    auto attached_twice = [&](const TextureViewImpl& v) {
        // Views that reach this point hold a single mip level, so the base level is enough to name
        // it. Two separate view objects of the same texture and level give the same key and are
        // caught.
        const std::pair<const TextureImpl*, std::uint32_t> key{v.texture.get(), v.base_mip_level};
        if (std::find(attached.begin(), attached.end(), key) != attached.end()) return true;
        attached.push_back(key);
        return false;
    };
    for (const RenderPassColorAttachment& a : desc.color_attachments) {
        const TextureViewImpl* v = check_view(a.view, "colour");
        if (v == nullptr) return RenderPass(state_);
        if (attached_twice(*v))
            return fail(fmt::format("texture {} is attached twice", v->texture->desc.label));
        if (texel_bytes(v->format) == 0)
            return fail(fmt::format("{} is not a colour format", format_name(v->format)));
        // The pass stores the shared handle, not the checked raw pointer, so the view stays alive
        // while the pass is being built.
        pass.colors.push_back(PassColor{a.view->impl(), a.load_op, a.store_op, a.clear_value});
        s->pass_color_formats.push_back(v->format);
    }
    // Without a depth attachment the format stays undefined, which matches only pipelines that
    // have no depth format either. Both aspects start read-only and become writable only where
    // operations are given below.
    s->pass_depth_format = TextureFormat::undefined;
    s->pass_depth_read_only = true;
    s->pass_stencil_read_only = true;
    if (desc.depth_stencil_attachment) {
        const RenderPassDepthStencilAttachment& a = *desc.depth_stencil_attachment;
        const TextureViewImpl* v = check_view(a.view, "depth-stencil");
        if (v == nullptr) return RenderPass(state_);
        if (attached_twice(*v))
            return fail(fmt::format("texture {} is attached twice", v->texture->desc.label));
        if (!has_depth(v->format))
            return fail(fmt::format("{} is not a depth format", format_name(v->format)));
        if (v->aspect != TextureAspect::all) return fail("the depth-stencil view must hold every aspect");
        PassDepthStencil ds;
        ds.view = a.view->impl();
        if (a.depth_ops) {
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is refused too.
            if (!(a.depth_ops->clear_value >= 0.0f && a.depth_ops->clear_value <= 1.0f))
                return fail("the depth clear value must lie in [0, 1]");
            ds.depth_read_only = false;
            ds.depth_load = a.depth_ops->load_op;
            ds.depth_store = a.depth_ops->store_op;
            ds.depth_clear = a.depth_ops->clear_value;
        }
        if (a.stencil_ops) {
            if (!has_stencil(v->format))
                return fail(fmt::format("{} has no stencil", format_name(v->format)));
            ds.stencil_read_only = false;
            ds.stencil_load = a.stencil_ops->load_op;
            ds.stencil_store = a.stencil_ops->store_op;
            ds.stencil_clear = a.stencil_ops->clear_value;
        }
        s->pass_depth_format = v->format;
        s->pass_depth_read_only = ds.depth_read_only;
        s->pass_stencil_read_only = ds.stencil_read_only;
        pass.depth_stencil = std::move(ds);
    }
    // Keeps the size at 1 x 1 or more for the backend and for the viewport and scissor checks that
    // use it.
    pass.width = std::max(pass.width, 1u);
    pass.height = std::max(pass.height, 1u);
    for (const PassColor& c : pass.colors) {
        // The recorded commands refer to these views, so the encoder shares ownership of them.
        // Surface textures are also listed apart, and finish passes both lists on to the command
        // buffer.
        s->keep.push_back(c.view);
        if (c.view->texture->surface != nullptr) s->surface_textures.push_back(c.view->texture);
    }
    if (pass.depth_stencil) s->keep.push_back(pass.depth_stencil->view);
    s->in_pass = true;
    s->pass_label = desc.label;
    s->pass_width = pass.width;
    s->pass_height = pass.height;
    s->pass_sample_count = samples;
    // Bindings do not carry over from an earlier pass: each pass must set its own pipeline, groups
    // and buffers before it draws.
    s->pipeline = nullptr;
    s->groups = {};
    s->vertex_buffers = {};
    s->index_buffer = nullptr;
    // Comes after every check, so a refused pass never leaves the backend with one opened.
    s->commands->begin_render_pass(pass);
    return RenderPass(state_);
}

// Records a copy outside any pass. Even an empty copy goes through all the checks before it is
// dropped, so wrong usage shows up whatever the size.
void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                                           const Buffer& destination, std::uint64_t destination_offset,
                                           std::uint64_t size) {
    EncoderState* s = state_.get();
    if (s == nullptr || s->error) return;
    if (s->finished) return s->fail("copy_buffer_to_buffer: the encoder is finished");
    if (s->in_pass) return s->fail("copy_buffer_to_buffer: a pass is open");
    if (!of_device(source.impl(), *s) || !of_device(destination.impl(), *s))
        return s->fail("copy_buffer_to_buffer: a buffer is empty or of another device");
    const BufferImpl& a = *source.impl();
    const BufferImpl& b = *destination.impl();
    if (!has_all(a.usage, BufferUsage::copy_src) || !has_all(b.usage, BufferUsage::copy_dst))
        return s->fail("copy_buffer_to_buffer: the buffers need copy-source and copy-destination usage");
    if (source_offset % 4 != 0 || destination_offset % 4 != 0 || size % 4 != 0)
        return s->fail("copy_buffer_to_buffer: offsets and size must be multiples of 4");
    // Each offset is tested before it is subtracted, so neither the subtraction nor an offset +
    // size sum can wrap. For a 64-byte buffer and offset 48, the size may be 16 at most.
    if (source_offset > a.size || size > a.size - source_offset || destination_offset > b.size ||
        size > b.size - destination_offset)
        return s->fail("copy_buffer_to_buffer: the range runs past a buffer's end");
    // Ranges are half open, so touching ones are allowed. With source 0 and size 16, destination
    // 16 passes because 16 < 16 is false, while destination 12 overlaps.
    if (&a == &b && source_offset < destination_offset + size && destination_offset < source_offset + size)
        return s->fail("copy_buffer_to_buffer: the ranges overlap");
    if (size == 0) return;
    s->keep.push_back(source.impl());
    s->keep.push_back(destination.impl());
    s->commands->copy_buffer_to_buffer(a, source_offset, b, destination_offset, size);
}

// Closes the recording and is the place where a stored error reaches the caller. A second call
// fails, because the first has marked the encoder finished and may have given its contents away.
Result<CommandBuffer> CommandEncoder::finish() {
    EncoderState* s = state_.get();
    if (s == nullptr) return Error{"finish: the encoder is empty"};
    if (!s->error && s->finished) s->fail("finish: the encoder is finished");
    if (!s->error && s->in_pass) s->fail("finish: a pass is still open");
    // Set on the failing paths too, so an encoder gets one attempt at finishing.
    s->finished = true;
    if (s->error) return *s->error;
    if (Status st = s->commands->finish(); st.failed()) {
        s->fail(st->text);
        return *s->error;
    }
    auto buffer = std::make_shared<CommandBufferImpl>();
    buffer->owner = s->device;
    buffer->label = s->label;
    // The command buffer takes over the backend commands together with the lists that keep their
    // resources alive. Handing over the commands without them would let a resource die while the
    // recorded work still refers to it.
    buffer->commands = std::move(s->commands);
    buffer->keep = std::move(s->keep);
    buffer->surface_textures = std::move(s->surface_textures);
    return CommandBuffer(std::move(buffer));
}

// ---------------------------------------------------------------------------------------------------
// Render pass

RenderPass::RenderPass(RenderPass&& other) noexcept : state_(std::move(other.state_)) {}

// Ends the pass held so far before taking the new one. The right side is evaluated first, though,
// so beginning a pass on the same encoder while this one is open fails with "another pass is still
// open"; call end before that.
RenderPass& RenderPass::operator=(RenderPass&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

RenderPass::~RenderPass() {
    end();
}

// May be called repeatedly: dropping the state makes later calls, and the destructor's, do
// nothing. It has to run before the encoder's finish, which refuses an open pass, so a pass that
// is not ended by hand must go out of scope first.
void RenderPass::end() {
    if (!state_) return;
    EncoderState& s = *state_;
    if (s.in_pass) {
        s.in_pass = false;
        s.pipeline = nullptr;
        // After an error the backend gets no further commands, and finish returns before it would
        // close them.
        if (!s.error) s.commands->end_render_pass();
    }
    state_.reset();
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_pipeline")) return;
    if (!of_device(pipeline.impl(), *s))
        return s->fail("set_pipeline: the pipeline is empty or of another device");
    const RenderPipelineImpl& p = *pipeline.impl();
    // A pipeline is built for fixed target formats and a sample count, so all three must equal the
    // pass's. Colour formats are compared in order, so the same formats in other slots do not
    // match.
    if (p.color_formats != s->pass_color_formats || p.depth_format != s->pass_depth_format ||
        p.sample_count != s->pass_sample_count)
        return s->fail(fmt::format("set_pipeline: pipeline {}'s targets do not match pass {}'s attachments",
                                   p.label, s->pass_label));
    if (p.writes_depth && s->pass_depth_read_only)
        return s->fail(fmt::format("set_pipeline: pipeline {} writes depth, which pass {} keeps read-only",
                                   p.label, s->pass_label));
    if (p.writes_stencil && s->pass_stencil_read_only)
        return s->fail(fmt::format("set_pipeline: pipeline {} writes stencil, which pass {} keeps read-only",
                                   p.label, s->pass_label));
    // Setting the current pipeline again records nothing. The raw pointer stays valid because the
    // keep list shares ownership of the pipeline.
    if (s->pipeline == &p) return;
    s->pipeline = &p;
    s->keep.push_back(pipeline.impl());
    s->commands->set_pipeline(p);
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                std::span<const std::uint32_t> dynamic_offsets) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_bind_group")) return;
    if (index >= s->device->limits.max_bind_groups || index >= s->groups.size())
        return s->fail(fmt::format("set_bind_group: group {} is above the limit of {}", index,
                                   s->device->limits.max_bind_groups - 1));
    if (!of_device(group.impl(), *s))
        return s->fail("set_bind_group: the bind group is empty or of another device");
    const BindGroupImpl& g = *group.impl();
    // One offset is needed for each dynamic buffer in the group. This check also makes it valid to
    // index both lists with the same counter in the loop below.
    if (dynamic_offsets.size() != g.dynamic_room.size())
        return s->fail(fmt::format("set_bind_group: {} dynamic offsets for bind group {}, which has {}",
                                   dynamic_offsets.size(), g.label, g.dynamic_room.size()));
    const Limits& l = s->device->limits;
    std::size_t dynamic = 0;
    for (const BoundResource& r : g.resources) {
        // Skipped resources do not advance the counter, so offsets pair with dynamic buffers only,
        // in the order the group lists them. If the second and fourth resources are dynamic, they
        // take offsets 0 and 1.
        if (!r.layout->buffer || !r.layout->buffer->has_dynamic_offset) continue;
        const std::size_t i = dynamic++;
        const std::uint32_t align = r.layout->buffer->type == BufferBindingType::uniform
                                        ? l.min_uniform_buffer_offset_alignment
                                        : l.min_storage_buffer_offset_alignment;
        if (dynamic_offsets[i] % align != 0)
            return s->fail(fmt::format("set_bind_group: dynamic offset {} is not a multiple of {}",
                                       dynamic_offsets[i], align));
        // The room is the largest offset that still leaves the binding inside its buffer, so an
        // offset equal to it is accepted.
        if (dynamic_offsets[i] > g.dynamic_room[i])
            return s->fail(
                fmt::format("set_bind_group: dynamic offset {} runs past the buffer of bind group {}",
                            dynamic_offsets[i], g.label));
    }
    if (s->groups[index] != &g) s->keep.push_back(group.impl());
    s->groups[index] = &g;
    // Sent on even when the group is already bound, unlike a repeated pipeline, because its
    // dynamic offsets may have changed.
    s->commands->set_bind_group(index, g, dynamic_offsets);
}

// Binds part of a buffer to a slot and remembers how many bytes it spans. Whether they suffice is
// left to the draw, since stride and element size come from the pipeline.
void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset,
                                   std::uint64_t size) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_vertex_buffer")) return;
    if (slot >= s->device->limits.max_vertex_buffers || slot >= s->vertex_buffers.size())
        return s->fail(fmt::format("set_vertex_buffer: slot {} is above the limit of {}", slot,
                                   s->device->limits.max_vertex_buffers - 1));
    if (!of_device(buffer.impl(), *s))
        return s->fail("set_vertex_buffer: the buffer is empty or of another device");
    const BufferImpl& b = *buffer.impl();
    if (!has_all(b.usage, BufferUsage::vertex))
        return s->fail(fmt::format("set_vertex_buffer: buffer {} lacks vertex usage", b.label));
    if (offset % 4 != 0) return s->fail("set_vertex_buffer: the offset must be a multiple of 4");
    if (offset > b.size) return s->fail("set_vertex_buffer: the offset is past the buffer's end");
    // The span counts from the offset, not from the buffer's start: a 1024-byte buffer bound whole
    // at offset 256 gives 768. An offset equal to the buffer's size is allowed and gives 0, which
    // then fails any draw that reads the slot.
    const std::uint64_t bound = size == whole_size ? b.size - offset : size;
    if (bound > b.size - offset) return s->fail("set_vertex_buffer: the range runs past the buffer's end");
    if (s->vertex_buffers[slot].buffer != &b) s->keep.push_back(buffer.impl());
    // The backend is given only the offset, so this stored size is what the draw checks rely on.
    s->vertex_buffers[slot] = {&b, bound};
    s->commands->set_vertex_buffer(slot, b, offset);
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset,
                                  std::uint64_t size) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_index_buffer")) return;
    if (!of_device(buffer.impl(), *s))
        return s->fail("set_index_buffer: the buffer is empty or of another device");
    const BufferImpl& b = *buffer.impl();
    if (!has_all(b.usage, BufferUsage::index))
        return s->fail(fmt::format("set_index_buffer: buffer {} lacks index usage", b.label));
    // Alignment follows the index size, so an offset of 6 suits 2-byte indices but not 4-byte
    // ones.
    if (offset % index_bytes(format) != 0)
        return s->fail("set_index_buffer: the offset is not aligned to the format");
    if (offset > b.size) return s->fail("set_index_buffer: the offset is past the buffer's end");
    const std::uint64_t bound = size == whole_size ? b.size - offset : size;
    if (bound > b.size - offset) return s->fail("set_index_buffer: the range runs past the buffer's end");
    if (s->index_buffer != &b) s->keep.push_back(buffer.impl());
    s->index_buffer = &b;
    // Format and size are stored together because draw_indexed needs both to turn an index range
    // into bytes.
    s->index_format = format;
    s->index_size = bound;
    s->commands->set_index_buffer(b, format, offset);
}

void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_viewport")) return;
    // The negated form also refuses NaN in any of the four values. The edges may touch the
    // attachment: x 100 with width 1820 fits a width of 1920.
    if (!(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= float(s->pass_width) &&
          y + height <= float(s->pass_height)))
        return s->fail(fmt::format("set_viewport: {} x {} at ({}, {}) is not inside the {} x {} attachments",
                                   width, height, x, y, s->pass_width, s->pass_height));
    if (!(min_depth >= 0 && min_depth <= max_depth && max_depth <= 1))
        return s->fail("set_viewport: depths must satisfy 0 <= min <= max <= 1");
    s->commands->set_viewport(x, y, width, height, min_depth, max_depth);
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_scissor_rect")) return;
    // Widened before adding, since a 32-bit sum could wrap and pass: x 4294967295 with width 1
    // would give 0. An empty rectangle is accepted, unlike an empty viewport.
    if (std::uint64_t(x) + width > s->pass_width || std::uint64_t(y) + height > s->pass_height)
        return s->fail(
            fmt::format("set_scissor_rect: {} x {} at ({}, {}) is not inside the {} x {} attachments", width,
                        height, x, y, s->pass_width, s->pass_height));
    s->commands->set_scissor_rect(x, y, width, height);
}

void RenderPass::set_stencil_reference(std::uint32_t reference) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_stencil_reference")) return;
    s->commands->set_stencil_reference(reference);
}

void RenderPass::set_blend_constant(const Color& color) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "set_blend_constant")) return;
    s->commands->set_blend_constant(color);
}

// Records a draw once the bindings and ranges hold. Draws without vertices or instances are
// dropped only after the checks, so a draw of 0 instances still fails when its vertex range is too
// long.
void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "draw")) return;
    if (!check_draw_state(*s, "draw")) return;
    if (!check_vertex_ranges(*s, "draw", first_vertex, vertex_count, first_instance, instance_count, false))
        return;
    if (vertex_count == 0 || instance_count == 0) return;
    s->commands->draw(vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                              std::uint32_t first_index, std::int32_t base_vertex,
                              std::uint32_t first_instance) {
    EncoderState* s = state_.get();
    if (!pass_usable(s, "draw_indexed")) return;
    if (!check_draw_state(*s, "draw_indexed")) return;
    if (s->index_buffer == nullptr) return s->fail("draw_indexed: no index buffer set");
    // Applies only to pipelines that name a strip index format. The index value that restarts a
    // strip depends on the index width, so the bound buffer must use the same one.
    if (s->pipeline->strip_index_format && *s->pipeline->strip_index_format != s->index_format)
        return s->fail("draw_indexed: the index format differs from the pipeline's strip index format");
    // The end of the range is worked out in 64 bits so that it cannot wrap. First index 6 and
    // count 36 with 2-byte indices need (6 + 36) x 2 = 84 bytes from the bound offset. The start
    // counts even when the count is 0.
    if ((std::uint64_t(first_index) + index_count) * index_bytes(s->index_format) > s->index_size)
        return s->fail(fmt::format("draw_indexed: indices {} to {} run past the {} bytes bound", first_index,
                                   std::uint64_t(first_index) + index_count, s->index_size));
    // The vertex range is passed as 0, 0 because the indexed flag skips per-vertex slots; only the
    // instance range is tested.
    if (!check_vertex_ranges(*s, "draw_indexed", 0, 0, first_instance, instance_count, true)) return;
    if (index_count == 0 || instance_count == 0) return;
    s->commands->draw_indexed(index_count, instance_count, first_index, base_vertex, first_instance);
}

}  // namespace korvale::gpu
