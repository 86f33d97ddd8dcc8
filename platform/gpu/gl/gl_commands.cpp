// OpenGL command recording: each call becomes a closure, replayed in order at submit.

#include <array>

#include "platform/gpu/gl/gl_local.h"

namespace korvale::gpu::gl {

// The state a replay carries from command to command.
struct Replay {
    explicit Replay(const Functions& functions) : f(functions) {}
    const Functions& f;
    // Framebuffer of the pass being replayed. begin_render_pass creates it and end_render_pass
    // deletes it and sets this back to 0.
    GLuint fbo = 0;
    struct Attachment {
        GLenum point;
        // True when end_render_pass should invalidate this attachment. It is worked out at the
        // start of the pass, because the store operations are at hand only there.
        bool discard;
    };
    std::vector<Attachment> attachments;
    // Null from the start of a pass until its first set_pipeline, and draws dereference it without
    // a test. It is a borrowed pointer, so the pipeline has to outlive the replay.
    const RenderPipelineGl* pipeline = nullptr;
    // Kept here and not just sent to GL, because GL takes the reference together with the compare
    // function and read mask, which belong to the pipeline.
    std::uint32_t stencil_reference = 0;
    struct Group {
        const BindGroupImpl* group = nullptr;
        // Dynamic offsets in the order of the group's resources that ask for one, not indexed by
        // binding number.
        std::vector<std::uint32_t> offsets;
    };
    // The setters index this array and the vertex array directly, so a group index must be below 4
    // and a vertex slot below 8.
    std::array<Group, 4> groups{};
    struct Vertex {
        GLuint buffer = 0;
        std::uint64_t offset = 0;
    };
    std::array<Vertex, 8> vertex{};
    GLuint index_buffer = 0;
    IndexFormat index_format = IndexFormat::uint32;
    std::uint64_t index_offset = 0;
    // Raised by whatever changes an input of bind_for_draw and lowered there, so a run of draws
    // with unchanged bindings skips the rebinding. A new setter that feeds bind_for_draw has to
    // raise it too.
    bool bindings_dirty = true;

    // Called from both sides of the pair: set_pipeline when the compare function or read mask may
    // change, set_stencil_reference when the reference does. Without a pipeline or its
    // depth-stencil state it does nothing, and the stored reference waits for the next pipeline
    // that has a stencil format.
    void apply_stencil_reference() const {
        if (pipeline == nullptr || !pipeline->state.depth_stencil) return;
        const DepthStencilState& ds = *pipeline->state.depth_stencil;
        f.StencilFuncSeparate(GL_FRONT, compare_func(ds.stencil_front.compare), GLint(stencil_reference),
                              ds.stencil_read_mask);
        f.StencilFuncSeparate(GL_BACK, compare_func(ds.stencil_back.compare), GLint(stencil_reference),
                              ds.stencil_read_mask);
    }

    // Binds what the pipeline reads: vertex and index buffers on its vertex array, buffers at their
    // flat points, textures and samplers at their units.
    void bind_for_draw() {
        if (!bindings_dirty) return;
        bindings_dirty = false;
        const RenderPipelineGl& p = *pipeline;
        // Slots follow the pipeline's strides, so a buffer set in a slot the pipeline does not use
        // is left unbound. A slot that was not set in this pass gets buffer 0.
        for (std::size_t slot = 0; slot < p.strides.size(); ++slot) {
            f.VertexArrayVertexBuffer(p.vao, GLuint(slot), vertex[slot].buffer, GLintptr(vertex[slot].offset),
                                      GLsizei(p.strides[slot]));
        }
        // The index buffer is part of the vertex array's state, so it has to be attached again
        // whenever the pipeline, and with it the vertex array, changes.
        f.VertexArrayElementBuffer(p.vao, index_buffer);
        for (std::size_t g = 0; g < p.buffer_points.size() && g < groups.size(); ++g) {
            const BindGroupImpl* group = groups[g].group;
            if (group == nullptr) continue;
            // Counts the dynamic resources seen so far. With a fixed uniform buffer, then a
            // dynamic one, then a dynamic storage buffer and offsets {256, 512}, the fixed one
            // keeps its own offset, the second adds 256 and the third adds 512.
            std::size_t dynamic = 0;
            for (std::size_t i = 0; i < group->resources.size(); ++i) {
                const BoundResource& r = group->resources[i];
                // Textures and samplers are skipped here but still take up an index, which keeps i
                // in step with the row in buffer_points: that row holds a placeholder for each
                // entry that is not a buffer.
                if (!r.layout->buffer) continue;
                std::uint64_t offset = r.offset;
                if (r.layout->buffer->has_dynamic_offset) {
                    if (dynamic < groups[g].offsets.size()) offset += groups[g].offsets[dynamic];
                    // Advances even when no offset was supplied, so the position stays tied to the
                    // resource.
                    ++dynamic;
                }
                const GLenum target =
                    r.layout->buffer->type == BufferBindingType::uniform ? GL_UNIFORM_BUFFER : GL_SHADER_STORAGE_BUFFER;
                f.BindBufferRange(target, p.buffer_points[g][i], static_cast<const BufferGl&>(*r.buffer).buffer,
                                  GLintptr(offset), GLsizeiptr(r.size));
            }
        }
        // Looks a resource up by group and binding number, as the texture units record them. A
        // null result covers a group out of range, a group not set in this pass and a binding the
        // group lacks.
        auto find = [&](std::uint32_t g, std::uint32_t binding) -> const BoundResource* {
            if (g >= groups.size() || groups[g].group == nullptr) return nullptr;
            for (const BoundResource& r : groups[g].group->resources) {
                if (r.layout->binding == binding) return &r;
            }
            return nullptr;
        };
        for (std::size_t unit = 0; unit < p.units.size(); ++unit) {
            const UnitBinding& u = p.units[unit];
            const BoundResource* t = find(u.texture_group, u.texture_binding);
            const BoundResource* s = u.has_sampler ? find(u.sampler_group, u.sampler_binding) : nullptr;
            // A missing resource binds 0, which clears the unit and keeps a texture from an
            // earlier draw from showing through. With sampler 0 the texture's own sampling
            // parameters apply, which suits a texture the shader reads without a sampler.
            f.BindTextureUnit(GLuint(unit), t && t->view ? static_cast<const TextureViewGl&>(*t->view).texture : 0);
            f.BindSampler(GLuint(unit), s && s->sampler ? static_cast<const SamplerGl&>(*s->sampler).sampler : 0);
        }
    }
};

void EncoderGl::replay() {
    // One state object serves the whole list, so commands see what earlier ones set. The context
    // must already be current; submit sees to that before calling.
    Replay r(ctx_->f);
    for (const Command& c : commands_) c(r);
    // Leaves no vertex array or draw framebuffer of this list bound for later GL work.
    ctx_->f.BindVertexArray(0);
    ctx_->f.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Turns the pass description into plain values at recording time, since the closure runs later, at
// submit. On replay it builds a framebuffer, performs the clears that the load operations ask for
// and resets the carried state.
void EncoderGl::begin_render_pass(const PassDesc& pass) {
    struct Color {
        GLuint texture;
        LoadOp load;
        StoreOp store;
        std::array<float, 4> clear;
    };
    std::vector<Color> colors;
    for (const PassColor& c : pass.colors) {
        colors.push_back({static_cast<const TextureViewGl&>(*c.view).texture, c.load_op, c.store_op,
                          {float(c.clear_value.r), float(c.clear_value.g), float(c.clear_value.b),
                           float(c.clear_value.a)}});
    }
    // The operations only: the view is kept by the command buffer.
    const bool has_ds = pass.depth_stencil.has_value();
    PassDepthStencil ops = has_ds ? *pass.depth_stencil : PassDepthStencil{};
    const GLuint ds_texture = has_ds ? static_cast<const TextureViewGl&>(*ops.view).texture : 0;
    // Read from the view's format before the pointer is dropped below.
    const bool stencil = has_ds && has_stencil(ops.view->format);
    ops.view = nullptr;
    const std::uint32_t w = pass.width, h = pass.height;
    commands_.push_back([colors, has_ds, ops, ds_texture, stencil, w, h](Replay& r) {
        // Points into the closure's own copy, which lives as long as the closure does.
        const PassDepthStencil* ds = has_ds ? &ops : nullptr;
        const Functions& f = r.f;
        f.CreateFramebuffers(1, &r.fbo);
        r.attachments.clear();
        std::vector<GLenum> draw;
        for (std::size_t i = 0; i < colors.size(); ++i) {
            // The colour attachment enums are consecutive, so i = 2 gives GL_COLOR_ATTACHMENT2.
            // Since draw buffer i is set to attachment i, fragment output i lands in colour target
            // i and the clears below can use the same index.
            const GLenum point = GLenum(GL_COLOR_ATTACHMENT0 + i);
            f.NamedFramebufferTexture(r.fbo, point, colors[i].texture, 0);
            draw.push_back(point);
            r.attachments.push_back({point, colors[i].store == StoreOp::discard});
        }
        // A pass without colour targets gets an empty list, so no colour is written.
        f.NamedFramebufferDrawBuffers(r.fbo, GLsizei(draw.size()), draw.empty() ? nullptr : draw.data());
        if (ds) {
            const GLenum point = stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
            f.NamedFramebufferTexture(r.fbo, point, ds_texture, 0);
            // Depth and stencil are recorded apart even when attached through the combined point,
            // so one can be discarded while the other is kept. A read-only aspect is not
            // discarded, because its contents must survive the pass.
            r.attachments.push_back({GL_DEPTH_ATTACHMENT, ds->depth_store == StoreOp::discard && !ds->depth_read_only});
            if (stencil)
                r.attachments.push_back(
                    {GL_STENCIL_ATTACHMENT, ds->stencil_store == StoreOp::discard && !ds->stencil_read_only});
        }
        f.BindFramebuffer(GL_DRAW_FRAMEBUFFER, r.fbo);
        // Clears write through every mask and ignore the scissor only when it covers the target.
        f.Scissor(0, 0, GLsizei(w), GLsizei(h));
        // Viewport and depth range are GL state that outlives a pass, so each pass starts again
        // from the whole target and the range 0 to 1.
        f.ViewportIndexedf(0, 0, 0, float(w), float(h));
        f.DepthRangef(0.0f, 1.0f);
        for (std::size_t i = 0; i < colors.size(); ++i) {
            if (colors[i].load != LoadOp::clear) continue;
            // The mask is left over from the last pipeline used. If that pipeline wrote red alone,
            // for example, the clear would otherwise touch red alone.
            f.ColorMaski(GLuint(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            f.ClearNamedFramebufferfv(r.fbo, GL_COLOR, GLint(i), colors[i].clear.data());
        }
        if (ds) {
            const bool clear_depth = !ds->depth_read_only && ds->depth_load == LoadOp::clear;
            const bool clear_stencil = stencil && !ds->stencil_read_only && ds->stencil_load == LoadOp::clear;
            // The same holds for depth and stencil: a pipeline with depth writes off leaves the
            // mask false, and the clear would then change nothing.
            if (clear_depth) f.DepthMask(GL_TRUE);
            if (clear_stencil) f.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFFFFFFFF);
            if (clear_depth && clear_stencil) {
                f.ClearNamedFramebufferfi(r.fbo, GL_DEPTH_STENCIL, 0, ds->depth_clear, GLint(ds->stencil_clear));
            } else if (clear_depth) {
                f.ClearNamedFramebufferfv(r.fbo, GL_DEPTH, 0, &ds->depth_clear);
            } else if (clear_stencil) {
                const GLint value = GLint(ds->stencil_clear);
                f.ClearNamedFramebufferiv(r.fbo, GL_STENCIL, 0, &value);
            }
        }
        // Bindings do not carry over between passes. With the pipeline null, a stencil reference
        // set early in the pass is stored and takes effect once a pipeline arrives.
        r.pipeline = nullptr;
        r.stencil_reference = 0;
        r.groups = {};
        r.vertex = {};
        r.index_buffer = 0;
        r.bindings_dirty = true;
    });
}

void EncoderGl::end_render_pass() {
    commands_.push_back([](Replay& r) {
        // Invalidation tells the driver that the contents need not be kept. It names the
        // attachments through the framebuffer, so it has to come before the framebuffer is
        // deleted.
        std::vector<GLenum> discard;
        for (const Replay::Attachment& a : r.attachments) {
            if (a.discard) discard.push_back(a.point);
        }
        if (!discard.empty()) r.f.InvalidateNamedFramebufferData(r.fbo, GLsizei(discard.size()), discard.data());
        r.f.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        r.f.DeleteFramebuffers(1, &r.fbo);
        r.fbo = 0;
    });
}

void EncoderGl::set_pipeline(const RenderPipelineImpl& pipeline) {
    // The closure keeps the bare pointer, so the pipeline must stay alive until submit has
    // replayed the list.
    const auto* p = &static_cast<const RenderPipelineGl&>(pipeline);
    commands_.push_back([p](Replay& r) {
        const Functions& f = r.f;
        const RenderPipelineDesc& s = p->state;
        // Set before the stencil code below, because apply_stencil_reference reads the compare
        // functions and read mask from r.pipeline.
        r.pipeline = p;
        r.bindings_dirty = true;
        f.UseProgram(p->program);
        f.BindVertexArray(p->vao);
        // Each switch from here on is written in both directions, on or off, because GL keeps what
        // the previous pipeline set.
        if (s.primitive.cull_mode == CullMode::none) {
            f.Disable(GL_CULL_FACE);
        } else {
            f.Enable(GL_CULL_FACE);
            f.CullFace(s.primitive.cull_mode == CullMode::front ? GL_FRONT : GL_BACK);
        }
        // The upper-left origin flips the facing sign as WebGPU's y-up clip space expects.
        f.FrontFace(s.primitive.front_face == FrontFace::ccw ? GL_CCW : GL_CW);
        // The fixed restart index is the largest value of the index type: 0xFFFF for 16-bit
        // indices and 0xFFFFFFFF for 32-bit ones. It therefore needs no update when the index
        // format changes.
        if (s.primitive.strip_index_format) {
            f.Enable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
        } else {
            f.Disable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
        }
        if (s.depth_stencil) {
            const DepthStencilState& ds = *s.depth_stencil;
            // Without the test GL writes no depth; WebGPU's "always" still writes.
            f.Enable(GL_DEPTH_TEST);
            f.DepthFunc(compare_func(ds.depth_compare));
            f.DepthMask(ds.depth_write_enabled ? GL_TRUE : GL_FALSE);
            if (has_stencil(ds.format)) {
                f.Enable(GL_STENCIL_TEST);
                f.StencilOpSeparate(GL_FRONT, gl_stencil_op(ds.stencil_front.fail_op),
                                    gl_stencil_op(ds.stencil_front.depth_fail_op),
                                    gl_stencil_op(ds.stencil_front.pass_op));
                f.StencilOpSeparate(GL_BACK, gl_stencil_op(ds.stencil_back.fail_op),
                                    gl_stencil_op(ds.stencil_back.depth_fail_op),
                                    gl_stencil_op(ds.stencil_back.pass_op));
                f.StencilMaskSeparate(GL_FRONT_AND_BACK, ds.stencil_write_mask);
                // Sends the compare functions of this pipeline with the reference already stored.
                // After set_stencil_reference(5), a switch of pipeline still compares against 5.
                r.apply_stencil_reference();
            } else {
                f.Disable(GL_STENCIL_TEST);
            }
            if (ds.depth_bias != 0 || ds.depth_bias_slope_scale != 0.0f) {
                f.Enable(GL_POLYGON_OFFSET_FILL);
                // The clamp entry point may be absent. Nothing is lost in the fallback, as
                // create_render_pipeline refuses a non-zero clamp on such a context.
                if (f.PolygonOffsetClamp != nullptr) {
                    f.PolygonOffsetClamp(ds.depth_bias_slope_scale, float(ds.depth_bias), ds.depth_bias_clamp);
                } else {
                    f.PolygonOffset(ds.depth_bias_slope_scale, float(ds.depth_bias));
                }
            } else {
                f.Disable(GL_POLYGON_OFFSET_FILL);
            }
        } else {
            f.Disable(GL_DEPTH_TEST);
            f.Disable(GL_STENCIL_TEST);
            f.Disable(GL_POLYGON_OFFSET_FILL);
        }
        for (std::size_t i = 0; i < s.targets.size(); ++i) {
            const ColorTargetState& t = s.targets[i];
            const GLuint n = GLuint(i);
            // Masks and blending are set per target through the indexed calls, so two targets of
            // one pipeline can differ.
            f.ColorMaski(n, has_all(t.write_mask, ColorWrite::red), has_all(t.write_mask, ColorWrite::green),
                         has_all(t.write_mask, ColorWrite::blue), has_all(t.write_mask, ColorWrite::alpha));
            if (!t.blend) {
                f.Disablei(GL_BLEND, n);
                continue;
            }
            f.Enablei(GL_BLEND, n);
            f.BlendEquationSeparatei(n, blend_op(t.blend->color.operation), blend_op(t.blend->alpha.operation));
            f.BlendFuncSeparatei(n, blend_factor(t.blend->color.src_factor), blend_factor(t.blend->color.dst_factor),
                                 blend_factor(t.blend->alpha.src_factor), blend_factor(t.blend->alpha.dst_factor));
        }
        if (s.multisample.mask != 0xFFFFFFFF) {
            f.Enable(GL_SAMPLE_MASK);
            // Word 0 of the mask covers samples 0 to 31.
            f.SampleMaski(0, s.multisample.mask);
        } else {
            f.Disable(GL_SAMPLE_MASK);
        }
        if (s.multisample.alpha_to_coverage_enabled) {
            f.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        } else {
            f.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        }
    });
}

void EncoderGl::set_bind_group(std::uint32_t index, const BindGroupImpl& group,
                               std::span<const std::uint32_t> dynamic_offsets) {
    const BindGroupImpl* g = &group;
    // Copied because the caller's span need not last until submit. The group itself is held by
    // pointer and must.
    std::vector<std::uint32_t> offsets(dynamic_offsets.begin(), dynamic_offsets.end());
    commands_.push_back([index, g, offsets](Replay& r) {
        r.groups[index] = {g, offsets};
        r.bindings_dirty = true;
    });
}

void EncoderGl::set_vertex_buffer(std::uint32_t slot, const BufferImpl& buffer, std::uint64_t offset) {
    // Takes the GL name at recording time, so the buffer object must not be destroyed before the
    // replay.
    const GLuint b = static_cast<const BufferGl&>(buffer).buffer;
    commands_.push_back([slot, b, offset](Replay& r) {
        r.vertex[slot] = {b, offset};
        r.bindings_dirty = true;
    });
}

void EncoderGl::set_index_buffer(const BufferImpl& buffer, IndexFormat format, std::uint64_t offset) {
    const GLuint b = static_cast<const BufferGl&>(buffer).buffer;
    commands_.push_back([b, format, offset](Replay& r) {
        r.index_buffer = b;
        r.index_format = format;
        r.index_offset = offset;
        r.bindings_dirty = true;
    });
}

void EncoderGl::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
    // Replaces the full-target viewport from begin_render_pass until the pass ends or another call
    // changes it.
    commands_.push_back([=](Replay& r) {
        r.f.ViewportIndexedf(0, x, y, width, height);
        r.f.DepthRangef(min_depth, max_depth);
    });
}

void EncoderGl::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    // Stays in force for the draws that follow; the next pass resets the scissor before its
    // clears.
    commands_.push_back(
        [=](Replay& r) { r.f.Scissor(GLint(x), GLint(y), GLsizei(width), GLsizei(height)); });
}

void EncoderGl::set_stencil_reference(std::uint32_t reference) {
    commands_.push_back([reference](Replay& r) {
        // Stored first, since apply_stencil_reference reads the member. The order of this call and
        // set_pipeline does not matter.
        r.stencil_reference = reference;
        r.apply_stencil_reference();
    });
}

void EncoderGl::set_blend_constant(const Color& color) {
    // Read by pipelines whose blend factors are constant or one_minus_constant.
    commands_.push_back([color](Replay& r) {
        r.f.BlendColor(float(color.r), float(color.g), float(color.b), float(color.a));
    });
}

void EncoderGl::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                     std::uint32_t first_instance) {
    commands_.push_back([=](Replay& r) {
        // Needs a pipeline set earlier in the same pass, as both this call and the next line
        // dereference it.
        r.bind_for_draw();
        const RenderPipelineGl& p = *r.pipeline;
        // GL's gl_InstanceID starts at 0 whatever the base instance is, so the translated shader
        // adds the base from a uniform. The location is -1 when the program has no such uniform.
        // The argument to the draw call itself shifts the per-instance vertex attributes.
        if (p.base_instance >= 0) r.f.ProgramUniform1i(p.program, p.base_instance, GLint(first_instance));
        r.f.DrawArraysInstancedBaseInstance(p.topology, GLint(first_vertex), GLsizei(vertex_count),
                                            GLsizei(instance_count), first_instance);
    });
}

void EncoderGl::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                             std::int32_t base_vertex, std::uint32_t first_instance) {
    commands_.push_back([=](Replay& r) {
        r.bind_for_draw();
        const RenderPipelineGl& p = *r.pipeline;
        if (p.base_instance >= 0) r.f.ProgramUniform1i(p.program, p.base_instance, GLint(first_instance));
        const bool wide = r.index_format == IndexFormat::uint32;
        // GL wants a byte offset into the bound index buffer. With index_offset 64, first_index 10
        // and 16-bit indices this is 64 + 10 * 2 = 84; with 32-bit indices it is 104. The widening
        // comes before the product so that large indices do not wrap.
        const std::uint64_t offset = r.index_offset + std::uint64_t(first_index) * (wide ? 4 : 2);
        r.f.DrawElementsInstancedBaseVertexBaseInstance(
            p.topology, GLsizei(index_count), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(std::uintptr_t(offset)), GLsizei(instance_count), base_vertex,
            first_instance);
    });
}

void EncoderGl::copy_buffer_to_buffer(const BufferImpl& source, std::uint64_t source_offset,
                                      const BufferImpl& destination, std::uint64_t destination_offset,
                                      std::uint64_t size) {
    const GLuint from = static_cast<const BufferGl&>(source).buffer;
    const GLuint to = static_cast<const BufferGl&>(destination).buffer;
    // Replayed in its place in the list, so draws recorded after it see the copied bytes.
    commands_.push_back([=](Replay& r) {
        r.f.CopyNamedBufferSubData(from, to, GLintptr(source_offset), GLintptr(destination_offset),
                                   GLsizeiptr(size));
    });
}

}  // namespace korvale::gpu::gl
