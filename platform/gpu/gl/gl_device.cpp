// OpenGL device: resources, programs made from GLSL through SPIR-V, pipelines and the queue.

#include <fmt/format.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/gpu/gl/gl_local.h"

namespace korvale::gpu::gl {

// Gives the sized internal format for storage together with the format and type that describe the
// bytes in uploads and readbacks. An undefined format yields an empty result, which create_texture
// recognises by its zero internal format.
PixelFormat pixel_format(TextureFormat f) {
    switch (f) {
        case TextureFormat::r8unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
        case TextureFormat::rg8unorm: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
        case TextureFormat::rgba8unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        case TextureFormat::rgba8unorm_srgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
        // Stored as RGBA; only the order of the bytes in memory differs.
        case TextureFormat::bgra8unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
        case TextureFormat::bgra8unorm_srgb: return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
        // The reversed packed type puts red in the lowest ten bits and alpha in the top two.
        case TextureFormat::rgb10a2unorm: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV};
        case TextureFormat::rgba16float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        case TextureFormat::r32float: return {GL_R32F, GL_RED, GL_FLOAT};
        case TextureFormat::depth16unorm: return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT};
        case TextureFormat::depth24plus: return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
        case TextureFormat::depth24plus_stencil8:
            return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
        case TextureFormat::depth32float: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
        case TextureFormat::undefined: break;
    }
    return {};
}

BufferGl::~BufferGl() {
    // GL names have meaning just within their context, and the last reference may be dropped while
    // another context is current. The destructors below make theirs current for the same reason.
    // The shared pointer keeps the context alive until then.
    ctx->use();
    ctx->f.DeleteBuffers(1, &buffer);
}
TextureGl::~TextureGl() {
    ctx->use();
    ctx->f.DeleteTextures(1, &texture);
}
TextureViewGl::~TextureViewGl() {
    ctx->use();
    // Removes the view's name. The storage is shared with the texture it was made from and stays
    // while another name refers to it.
    ctx->f.DeleteTextures(1, &texture);
}
SamplerGl::~SamplerGl() {
    ctx->use();
    ctx->f.DeleteSamplers(1, &sampler);
}
RenderPipelineGl::~RenderPipelineGl() {
    ctx->use();
    // Also cleans up after a failed create_render_pipeline, which drops its half-built pipeline on
    // return. GL ignores a name of 0 here.
    ctx->f.DeleteProgram(program);
    ctx->f.DeleteVertexArrays(1, &vao);
}

// Makes a second texture name over the same storage, so the view can have its own format and mip
// range without a copy. The incoming object carries the shared description; the result is a
// backend object with those fields and the new name.
Result<std::shared_ptr<TextureViewImpl>> TextureGl::create_view(const TextureViewImpl& view) const {
    if (detached) return Error{"the surface texture is gone (its surface was configured again or dropped)"};
    ctx->use();
    auto v = std::make_shared<TextureViewGl>();
    // Assigns the base part alone; the GL fields are filled in afterwards.
    static_cast<TextureViewImpl&>(*v) = view;
    v->ctx = ctx;
    // GenTextures and not CreateTextures: TextureView requires a name that has not yet been given
    // a target.
    ctx->f.GenTextures(1, &v->texture);
    // The last two arguments select layer 0 and a count of one layer.
    ctx->f.TextureView(v->texture, target, texture, pixel_format(view.format).internal, view.base_mip_level,
                       view.mip_level_count, 0, 1);
    // Sampling a combined depth-stencil texture returns depth by default. A stencil view has to
    // switch the mode to get the stencil index.
    if (has_stencil(desc.format) && view.aspect == TextureAspect::stencil_only)
        ctx->f.TextureParameteri(v->texture, GL_DEPTH_STENCIL_TEXTURE_MODE, GL_STENCIL_INDEX);
    ctx->check("create_view");
    return std::shared_ptr<TextureViewImpl>(std::move(v));
}

namespace {

GLenum address_mode(AddressMode m) {
    switch (m) {
        case AddressMode::clamp_to_edge: return GL_CLAMP_TO_EDGE;
        case AddressMode::repeat: return GL_REPEAT;
        case AddressMode::mirror_repeat: return GL_MIRRORED_REPEAT;
    }
    // Reached just for a value outside the enum; the same goes for the closing returns of the
    // other mapping functions.
    return GL_CLAMP_TO_EDGE;
}

}  // namespace

// Shared by the depth test, the stencil test and comparison samplers. An undefined function counts
// as always, so create_sampler tests for undefined itself before it turns comparison on.
GLenum compare_func(CompareFunction c) {
    switch (c) {
        case CompareFunction::never: return GL_NEVER;
        case CompareFunction::less: return GL_LESS;
        case CompareFunction::equal: return GL_EQUAL;
        case CompareFunction::less_equal: return GL_LEQUAL;
        case CompareFunction::greater: return GL_GREATER;
        case CompareFunction::not_equal: return GL_NOTEQUAL;
        case CompareFunction::greater_equal: return GL_GEQUAL;
        case CompareFunction::undefined:
        case CompareFunction::always: return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

namespace {

// Describes one attribute for the vertex array calls. The integer flag selects the call that hands
// integers to the shader unconverted; normalized matters just for the other call.
struct AttribFormat {
    GLint size;
    GLenum type;
    bool integer;
    bool normalized;
};
AttribFormat attrib_format(VertexFormat f) {
    switch (f) {
        case VertexFormat::float32: return {1, GL_FLOAT, false, false};
        case VertexFormat::float32x2: return {2, GL_FLOAT, false, false};
        case VertexFormat::float32x3: return {3, GL_FLOAT, false, false};
        case VertexFormat::float32x4: return {4, GL_FLOAT, false, false};
        case VertexFormat::uint32: return {1, GL_UNSIGNED_INT, true, false};
        case VertexFormat::uint32x2: return {2, GL_UNSIGNED_INT, true, false};
        case VertexFormat::uint32x4: return {4, GL_UNSIGNED_INT, true, false};
        case VertexFormat::sint32: return {1, GL_INT, true, false};
        // Same bytes as uint8x4 but another meaning: a byte of 255 reaches the shader as 1.0 here
        // and as the integer 255 there.
        case VertexFormat::unorm8x4: return {4, GL_UNSIGNED_BYTE, false, true};
        case VertexFormat::uint8x4: return {4, GL_UNSIGNED_BYTE, true, false};
    }
    return {1, GL_FLOAT, false, false};
}

// The flat binding points of a pipeline layout: uniform buffers and storage buffers counted apart,
// group by group in binding order.
std::vector<std::vector<GLuint>> buffer_points(const PipelineLayoutImpl& layout) {
    std::vector<std::vector<GLuint>> points;
    // Two counters, because GL numbers uniform and storage binding points separately. Group 0 with
    // a uniform buffer, a texture and a storage buffer, then group 1 with a uniform buffer, gives
    // the rows {0, 0, 0} and {1}.
    GLuint uniform = 0, storage = 0;
    for (const auto& g : layout.groups) {
        std::vector<GLuint>& row = points.emplace_back();
        for (const BindGroupLayoutEntry& e : g->entries) {
            if (!e.buffer) {
                // A placeholder for a texture or sampler. It keeps the row as long as the entry
                // list, so that the position of an entry indexes both, here and in bind_for_draw.
                row.push_back(0);
            } else if (e.buffer->type == BufferBindingType::uniform) {
                row.push_back(uniform++);
            } else {
                row.push_back(storage++);
            }
        }
    }
    return points;
}

// Returns the position of the entry in its group, not its binding number: with bindings 0, 3 and
// 7, binding 3 gives 1. That position is the column in the rows made by buffer_points.
std::optional<std::size_t> entry_index(const PipelineLayoutImpl& layout, std::uint32_t group,
                                       std::uint32_t binding) {
    if (group >= layout.groups.size()) return std::nullopt;
    const auto& entries = layout.groups[group]->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].binding == binding) return i;
    }
    return std::nullopt;
}

// SPIR-V to GLSL 450 core with every binding remapped to the pipeline's flat points. `units` is
// shared by the stages of one program, so a pair both stages use has one unit.
Result<std::string> cross_compile(std::span<const std::uint32_t> spirv, const PipelineLayoutImpl& layout,
                                  const std::vector<std::vector<GLuint>>& points,
                                  std::vector<UnitBinding>& units) {
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) return Error{"the SPIR-V translator did not start"};
    // Destroys the context on every return path. The translator's other objects and strings belong
    // to the context and go with it.
    struct Destroy {
        spvc_context c;
        ~Destroy() { spvc_context_destroy(c); }
    } destroy{context};
    // Copies the context's message into the error while the context still exists.
    auto failed = [&](const char* what) {
        return Error{fmt::format("{}: {}", what, spvc_context_get_last_error_string(context))};
    };
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS)
        return failed("the SPIR-V does not parse");
    spvc_compiler compiler = nullptr;
    // The compiler takes over the parsed module, so ir is not to be used after this call.
    if (spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS)
        return failed("no GLSL translator");
    spvc_compiler_options options = nullptr;
    spvc_compiler_create_compiler_options(compiler, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    // Plain OpenGL GLSL has no descriptor sets, hence the rewriting of set and binding decorations
    // further down.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    // Makes the shader's instance index include the base instance. The value comes through
    // SPIRV_Cross_BaseInstance, whose location create_render_pipeline looks up and the draws fill
    // in.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_SUPPORT_NONZERO_BASE_INSTANCE, SPVC_TRUE);
    spvc_compiler_install_compiler_options(compiler, options);

    // OpenGL samples through combined samplers, while the source keeps textures and samplers
    // apart. Textures read without a sampler are paired with this dummy, which must be built
    // before the combining step.
    spvc_variable_id dummy = 0;
    spvc_compiler_build_dummy_sampler_for_combined_images(compiler, &dummy);
    if (spvc_compiler_build_combined_image_samplers(compiler) != SPVC_SUCCESS)
        return failed("the textures and samplers do not combine");

    spvc_resources resources = nullptr;
    spvc_compiler_create_shader_resources(compiler, &resources);
    for (const spvc_resource_type type : {SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, SPVC_RESOURCE_TYPE_STORAGE_BUFFER}) {
        const spvc_reflected_resource* list = nullptr;
        std::size_t count = 0;
        spvc_resources_get_resource_list_for_type(resources, type, &list, &count);
        for (std::size_t i = 0; i < count; ++i) {
            // Group and binding are read before either decoration is changed, since they are the
            // key into the layout.
            const unsigned group = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
            const unsigned binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
            const auto entry = entry_index(layout, group, binding);
            // The interface check has refused a stage using a binding its layout lacks.
            if (!entry) return Error{fmt::format("group {} binding {} is not in the layout", group, binding)};
            spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
            // With the rows {0, 0, 0} and {1}, a uniform buffer declared at group 1, entry 0 ends
            // up at binding 1, the point where bind_for_draw attaches its buffer.
            spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationBinding, points[group][*entry]);
        }
    }
    const spvc_combined_image_sampler* combined = nullptr;
    std::size_t count = 0;
    spvc_compiler_get_combined_image_samplers(compiler, &combined, &count);
    for (std::size_t i = 0; i < count; ++i) {
        UnitBinding u;
        // The combined variable is generated, so the original group and binding are taken from the
        // image and the sampler it was made of.
        u.texture_group = spvc_compiler_get_decoration(compiler, combined[i].image_id, SpvDecorationDescriptorSet);
        u.texture_binding = spvc_compiler_get_decoration(compiler, combined[i].image_id, SpvDecorationBinding);
        // False for a texture paired with the dummy; bind_for_draw then leaves the unit's sampler
        // at 0.
        u.has_sampler = combined[i].sampler_id != dummy;
        if (u.has_sampler) {
            u.sampler_group =
                spvc_compiler_get_decoration(compiler, combined[i].sampler_id, SpvDecorationDescriptorSet);
            u.sampler_binding = spvc_compiler_get_decoration(compiler, combined[i].sampler_id, SpvDecorationBinding);
        }
        auto same = [&](const UnitBinding& o) {
            return o.texture_group == u.texture_group && o.texture_binding == u.texture_binding &&
                   o.has_sampler == u.has_sampler && o.sampler_group == u.sampler_group &&
                   o.sampler_binding == u.sampler_binding;
        };
        // A pair already listed keeps its unit and a new one is appended. If the vertex stage uses
        // texture A with sampler S, that is unit 0; a fragment stage using A with S and B with S
        // reuses unit 0 and adds unit 1. A texture used with two samplers takes two units.
        auto at = std::find_if(units.begin(), units.end(), same);
        if (at == units.end()) at = units.insert(units.end(), u);
        spvc_compiler_unset_decoration(compiler, combined[i].combined_id, SpvDecorationDescriptorSet);
        // The position in the list is the unit number, so existing entries must not be reordered
        // or removed while stages are being translated.
        spvc_compiler_set_decoration(compiler, combined[i].combined_id, SpvDecorationBinding,
                                     unsigned(at - units.begin()));
    }
    const char* source = nullptr;
    if (spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS) return failed("no GLSL from the SPIR-V");
    // The text belongs to the context, which is destroyed on return, so it is copied into a string
    // first.
    return std::string(source);
}

GLenum stencil_op(StencilOperation s) {
    switch (s) {
        case StencilOperation::keep: return GL_KEEP;
        case StencilOperation::zero: return GL_ZERO;
        case StencilOperation::replace: return GL_REPLACE;
        case StencilOperation::invert: return GL_INVERT;
        case StencilOperation::increment_clamp: return GL_INCR;
        case StencilOperation::decrement_clamp: return GL_DECR;
        case StencilOperation::increment_wrap: return GL_INCR_WRAP;
        case StencilOperation::decrement_wrap: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

// Creates GL objects directly and replays recorded lists on submit. Methods that issue GL calls
// first make the shared context current. Resources hold both a weak link to the device and a
// strong one to the context, so they can still delete their names after the device is gone.
class DeviceGl final : public DeviceCore {
public:
    explicit DeviceGl(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

    Result<std::shared_ptr<BufferImpl>> create_buffer(const BufferDesc& desc) override {
        ctx_->use();
        auto b = std::make_shared<BufferGl>();
        // weak_from_this needs the device to be owned by a shared pointer, which create_device_gl
        // guarantees.
        b->owner = weak_from_this();
        b->label = desc.label;
        b->size = desc.size;
        b->usage = desc.usage;
        b->ctx = ctx_;
        ctx_->f.CreateBuffers(1, &b->buffer);
        // Zero-filled, as WebGPU buffers start.
        std::vector<std::uint8_t> zeros(desc.size);
        // This storage has a fixed size once made. GL_DYNAMIC_STORAGE_BIT is what permits
        // write_buffer to change the contents later with NamedBufferSubData.
        ctx_->f.NamedBufferStorage(b->buffer, GLsizeiptr(std::max<std::uint64_t>(desc.size, 4)),
                                   desc.size > 0 ? zeros.data() : nullptr, GL_DYNAMIC_STORAGE_BIT);
        ctx_->check("create_buffer");
        return std::shared_ptr<BufferImpl>(std::move(b));
    }

    Result<std::shared_ptr<TextureImpl>> create_texture(const TextureDesc& desc) override {
        ctx_->use();
        const PixelFormat pf = pixel_format(desc.format);
        // Refused before a GL texture exists, so there is nothing to undo.
        if (pf.internal == 0) return Error{fmt::format("{} textures are not supported", format_name(desc.format))};
        auto t = std::make_shared<TextureGl>();
        t->owner = weak_from_this();
        t->desc = desc;
        t->ctx = ctx_;
        // Remembered in the texture because create_view has to name the same target.
        t->target = desc.sample_count > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
        ctx_->f.CreateTextures(t->target, 1, &t->texture);
        if (desc.sample_count > 1) {
            // Multisampled storage has a single level, so the mip count is not passed. The last
            // argument asks for the same sample positions in every texel.
            ctx_->f.TextureStorage2DMultisample(t->texture, GLsizei(desc.sample_count), pf.internal,
                                                GLsizei(desc.size.width), GLsizei(desc.size.height), GL_TRUE);
        } else {
            ctx_->f.TextureStorage2D(t->texture, GLsizei(desc.mip_level_count), pf.internal,
                                     GLsizei(desc.size.width), GLsizei(desc.size.height));
        }
        ctx_->check("create_texture");
        return std::shared_ptr<TextureImpl>(std::move(t));
    }

    Result<std::shared_ptr<SamplerImpl>> create_sampler(const SamplerDesc& desc) override {
        ctx_->use();
        // An anisotropy of 1 means the feature is off, so it passes on any context.
        if (desc.max_anisotropy > 1 && !ctx_->anisotropy)
            return Error{"anisotropic filtering: the context lacks texture_filter_anisotropic"};
        auto s = std::make_shared<SamplerGl>();
        s->owner = weak_from_this();
        s->desc = desc;
        s->ctx = ctx_;
        const Functions& f = ctx_->f;
        f.CreateSamplers(1, &s->sampler);
        f.SamplerParameteri(s->sampler, GL_TEXTURE_WRAP_S, GLint(address_mode(desc.address_mode_u)));
        f.SamplerParameteri(s->sampler, GL_TEXTURE_WRAP_T, GLint(address_mode(desc.address_mode_v)));
        f.SamplerParameteri(s->sampler, GL_TEXTURE_WRAP_R, GLint(address_mode(desc.address_mode_w)));
        f.SamplerParameteri(s->sampler, GL_TEXTURE_MAG_FILTER,
                            desc.mag_filter == FilterMode::linear ? GL_LINEAR : GL_NEAREST);
        const bool lin = desc.min_filter == FilterMode::linear;
        const bool mip_lin = desc.mipmap_filter == FilterMode::linear;
        // GL folds the minification and mipmap filters into one value: linear minification with
        // nearest mipmaps gives GL_LINEAR_MIPMAP_NEAREST, where the first word applies within a
        // level and the last between levels.
        const GLint min = lin ? (mip_lin ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                              : (mip_lin ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
        f.SamplerParameteri(s->sampler, GL_TEXTURE_MIN_FILTER, min);
        f.SamplerParameterf(s->sampler, GL_TEXTURE_MIN_LOD, desc.lod_min_clamp);
        f.SamplerParameterf(s->sampler, GL_TEXTURE_MAX_LOD, desc.lod_max_clamp);
        // Without a compare function the sampler keeps GL's default mode and returns the stored
        // values.
        if (desc.compare != CompareFunction::undefined) {
            f.SamplerParameteri(s->sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            f.SamplerParameteri(s->sampler, GL_TEXTURE_COMPARE_FUNC, GLint(compare_func(desc.compare)));
        }
        // A request above the context's maximum is lowered, not refused: 16 on a context that
        // allows 8 becomes 8.
        if (desc.max_anisotropy > 1)
            f.SamplerParameterf(s->sampler, GL_TEXTURE_MAX_ANISOTROPY,
                                std::min(float(desc.max_anisotropy), ctx_->max_anisotropy));
        ctx_->check("create_sampler");
        return std::shared_ptr<SamplerImpl>(std::move(s));
    }

    Result<std::shared_ptr<BindGroupLayoutImpl>> create_bind_group_layout(
        const BindGroupLayoutImpl& layout) override {
        // Layouts and bind groups have no GL object behind them. The device keeps a copy with its
        // owner set, and the contents are turned into GL bindings by buffer_points and
        // bind_for_draw.
        auto l = std::make_shared<BindGroupLayoutImpl>(layout);
        l->owner = weak_from_this();
        return l;
    }
    Result<std::shared_ptr<BindGroupImpl>> create_bind_group(const BindGroupImpl& group) override {
        auto g = std::make_shared<BindGroupImpl>(group);
        g->owner = weak_from_this();
        return g;
    }
    Result<std::shared_ptr<PipelineLayoutImpl>> create_pipeline_layout(const PipelineLayoutImpl& layout) override {
        auto l = std::make_shared<PipelineLayoutImpl>(layout);
        l->owner = weak_from_this();
        return l;
    }
    Result<std::shared_ptr<ShaderModuleImpl>> create_shader_module(const ShaderModuleDesc& desc) override {
        auto m = std::make_shared<ShaderModuleImpl>();
        m->owner = weak_from_this();
        m->label = desc.label;
        // Just the source text is stored. Translation waits for create_render_pipeline, because
        // the binding numbers depend on the pipeline layout, so errors in the shader appear there.
        m->glsl = desc.glsl;
        return m;
    }

    Result<std::shared_ptr<RenderPipelineImpl>> create_render_pipeline(const RenderPipelineDesc& desc,
                                                                       const RenderPipelineImpl& info) override;

    Result<std::unique_ptr<BackendEncoder>> create_encoder(const std::string&) override {
        return std::unique_ptr<BackendEncoder>(std::make_unique<EncoderGl>(ctx_));
    }

    Status write_buffer(const BufferImpl& buffer, std::uint64_t offset,
                        std::span<const std::uint8_t> data) override {
        ctx_->use();
        // Takes effect at once, unlike the encoder's commands. A write made after recording but
        // before submit is therefore seen by the recorded draws.
        ctx_->f.NamedBufferSubData(static_cast<const BufferGl&>(buffer).buffer, GLintptr(offset),
                                   GLsizeiptr(data.size()), data.data());
        ctx_->check("write_buffer");
        return {};
    }

    Status write_texture(const TextureImpl& texture, std::uint32_t mip_level, const Origin3d& origin,
                         std::span<const std::uint8_t> data, const TexelCopyBufferLayout& layout,
                         const Extent3d& size) override {
        ctx_->use();
        const auto& t = static_cast<const TextureGl&>(texture);
        const PixelFormat pf = pixel_format(t.desc.format);
        const std::uint32_t texel = texel_bytes(t.desc.format);
        // Also guards the division by the texel size below.
        if (texel == 0) return Error{"write_texture: depth and stencil textures take no writes here"};
        const Functions& f = ctx_->f;
        // GL counts the row length in texels, not bytes: 1024 bytes per row with four-byte texels
        // gives 256. Zero tells GL that the rows are as wide as the region being written.
        f.PixelStorei(GL_UNPACK_ROW_LENGTH, layout.bytes_per_row == 0 ? 0 : GLint(layout.bytes_per_row / texel));
        f.TextureSubImage2D(t.texture, GLint(mip_level), GLint(origin.x), GLint(origin.y), GLsizei(size.width),
                            GLsizei(size.height), pf.format, pf.type, data.data() + layout.offset);
        // The row length is context state and would otherwise skew the next upload.
        f.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        ctx_->check("write_texture");
        return {};
    }

    Status submit(std::span<CommandBufferImpl* const> command_buffers) override {
        ctx_->use();
        for (CommandBufferImpl* c : command_buffers) {
            // The list must come from an encoder of this backend, as the cast is not checked.
            static_cast<EncoderGl&>(*c->commands).replay();
            // Frees the closures and what they captured. A command buffer can therefore be
            // replayed once, and its commands must not be null on entry.
            c->commands.reset();
            // Checked after each buffer so that the message carries the label of the one being
            // replayed.
            ctx_->check(fmt::format("submitting {}", c->label));
        }
        return {};
    }

    Status wait_idle() override {
        ctx_->use();
        // Blocks until the GPU has completed everything issued so far on this context.
        ctx_->f.Finish();
        return {};
    }

    Result<std::vector<std::uint8_t>> read_texture(const TextureImpl& texture) override {
        ctx_->use();
        const auto& t = static_cast<const TextureGl&>(texture);
        const PixelFormat pf = pixel_format(t.desc.format);
        // Room for mip level 0, the level read below. A 64 by 32 texture with four-byte texels
        // needs 8192 bytes. Width is widened first so that the product is not computed in 32 bits.
        std::vector<std::uint8_t> out(std::size_t(t.desc.size.width) * t.desc.size.height *
                                      texel_bytes(t.desc.format));
        ctx_->f.GetTextureImage(t.texture, 0, pf.format, pf.type, GLsizei(out.size()), out.data());
        ctx_->check("read_texture");
        return out;
    }

private:
    std::shared_ptr<Context> ctx_;
};

// On success the caller owns the returned shader. On failure the shader is deleted here and the
// error holds the driver's log.
Result<GLuint> compile_stage(const Functions& f, GLenum kind, const std::string& text) {
    const GLuint shader = f.CreateShader(kind);
    const char* src = text.c_str();
    f.ShaderSource(shader, 1, &src, nullptr);
    f.CompileShader(shader);
    GLint ok = 0;
    f.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    f.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one character, so there is a valid buffer even when the driver reports an empty
    // log. The loop below then strips the terminator and closing newlines.
    std::string log(std::size_t(std::max(length, 1)), '\0');
    f.GetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
    f.DeleteShader(shader);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return Error{log};
}

// Translates and compiles each stage, links them and describes the vertex input on a vertex array.
// The pipeline object owns the program and vertex array from the moment they are made, so an early
// return frees both through its destructor.
Result<std::shared_ptr<RenderPipelineImpl>> DeviceGl::create_render_pipeline(const RenderPipelineDesc& desc,
                                                                           const RenderPipelineImpl& info) {
    ctx_->use();
    const Functions& f = ctx_->f;
    // The plain polygon offset call has no clamp argument, so a clamp is refused here and not
    // silently ignored at draw time.
    if (desc.depth_stencil && desc.depth_stencil->depth_bias_clamp != 0.0f && f.PolygonOffsetClamp == nullptr)
        return Error{"depth bias clamp: the context lacks polygon_offset_clamp"};
    auto p = std::make_shared<RenderPipelineGl>();
    static_cast<RenderPipelineImpl&>(*p) = info;
    p->owner = weak_from_this();
    p->ctx = ctx_;
    // Needed before the stages are translated, and kept in the pipeline so that draws bind buffers
    // at the same points the shaders were given.
    p->buffer_points = buffer_points(*info.layout);
    p->program = f.CreateProgram();
    f.CreateVertexArrays(1, &p->vao);
    std::vector<GLuint> shaders;
    // Detaches as well as deletes, because GL keeps a deleted shader for as long as it is attached
    // to a program.
    auto drop_shaders = [&] {
        for (GLuint s : shaders) {
            f.DetachShader(p->program, s);
            f.DeleteShader(s);
        }
    };
    for (const PipelineStage& s : pipeline_stages(desc)) {
        // For errors that are bare text; the stage adds its own context to them. An error from
        // compile_pipeline_stage is passed on as it is.
        auto fail = [&](std::string_view text) {
            drop_shaders();
            return Error{s.error(text)};
        };
        auto words = compile_pipeline_stage(s, desc, *info.layout);
        if (!words) {
            drop_shaders();
            return words.take_error();
        }
        // The same units list goes to each stage, so texture units are numbered across the whole
        // program.
        auto text = cross_compile(words.value(), *info.layout, p->buffer_points, p->units);
        if (!text) return fail(text.error());
        auto shader =
            compile_stage(f, s.stage == ShaderStage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, text.value());
        if (!shader) return fail(shader.error());
        // Listed just after success: a shader that failed to compile has already been deleted by
        // compile_stage.
        shaders.push_back(shader.value());
        f.AttachShader(p->program, shader.value());
    }
    f.LinkProgram(p->program);
    GLint linked = 0;
    f.GetProgramiv(p->program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        GLint length = 0;
        f.GetProgramiv(p->program, GL_INFO_LOG_LENGTH, &length);
        std::string log(std::size_t(std::max(length, 1)), '\0');
        f.GetProgramInfoLog(p->program, GLsizei(log.size()), nullptr, log.data());
        while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
        drop_shaders();
        return Error{fmt::format("pipeline {}: the program does not link: {}", desc.label, log)};
    }
    // The linked program keeps its own executable, so the shaders are no longer needed.
    drop_shaders();
    // Room for two stages, vertex and fragment: with a limit of 16 per stage, up to 32 units pass.
    // A pair shared by both stages counts once.
    if (p->units.size() > std::size_t(limits.max_sampled_textures_per_shader_stage) * 2)
        return Error{fmt::format("pipeline {}: {} texture units, above what the context has", desc.label,
                                 p->units.size())};
    // Gives -1 when the linked program has no such uniform, and the draws then skip setting it.
    p->base_instance = f.GetUniformLocation(p->program, "SPIRV_Cross_BaseInstance");

    // The position in vertex_buffers is the slot number used by set_vertex_buffer. The stride is
    // kept aside because GL takes it along with the buffer, which is not known until a draw.
    for (std::size_t slot = 0; slot < desc.vertex_buffers.size(); ++slot) {
        const VertexBufferLayout& b = desc.vertex_buffers[slot];
        p->strides.push_back(std::uint32_t(b.array_stride));
        // A divisor of 1 advances the data once per instance, 0 once per vertex.
        f.VertexArrayBindingDivisor(p->vao, GLuint(slot), b.step_mode == VertexStepMode::instance ? 1 : 0);
        for (const VertexAttribute& a : b.attributes) {
            const AttribFormat af = attrib_format(a.format);
            f.EnableVertexArrayAttrib(p->vao, a.shader_location);
            // The other call converts the values to floating point, which would not match an
            // integer input in the shader.
            if (af.integer) {
                f.VertexArrayAttribIFormat(p->vao, a.shader_location, af.size, af.type, GLuint(a.offset));
            } else {
                f.VertexArrayAttribFormat(p->vao, a.shader_location, af.size, af.type,
                                          af.normalized ? GL_TRUE : GL_FALSE, GLuint(a.offset));
            }
            // Ties the attribute to its slot and not to a buffer, so bind_for_draw can exchange
            // buffers without describing the attributes again.
            f.VertexArrayAttribBinding(p->vao, a.shader_location, GLuint(slot));
        }
    }
    switch (desc.primitive.topology) {
        case PrimitiveTopology::triangle_list: p->topology = GL_TRIANGLES; break;
        case PrimitiveTopology::triangle_strip: p->topology = GL_TRIANGLE_STRIP; break;
        case PrimitiveTopology::line_list: p->topology = GL_LINES; break;
        case PrimitiveTopology::line_strip: p->topology = GL_LINE_STRIP; break;
        case PrimitiveTopology::point_list: p->topology = GL_POINTS; break;
    }
    // set_pipeline reads its fixed-function state from this copy. The layout and shader modules
    // are cleared from it, as the program is built and the replay does not use them.
    p->state = desc;
    p->state.layout = nullptr;
    p->state.vertex_module = nullptr;
    p->state.fragment_module = nullptr;
    ctx_->check("create_render_pipeline");
    return std::shared_ptr<RenderPipelineImpl>(std::move(p));
}

}  // namespace

// In the alpha half of a blend state GL takes the alpha component of the colour factors, so one
// mapping serves both halves.
GLenum blend_factor(BlendFactor b) {
    switch (b) {
        case BlendFactor::zero: return GL_ZERO;
        case BlendFactor::one: return GL_ONE;
        case BlendFactor::src: return GL_SRC_COLOR;
        case BlendFactor::one_minus_src: return GL_ONE_MINUS_SRC_COLOR;
        case BlendFactor::src_alpha: return GL_SRC_ALPHA;
        case BlendFactor::one_minus_src_alpha: return GL_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::dst: return GL_DST_COLOR;
        case BlendFactor::one_minus_dst: return GL_ONE_MINUS_DST_COLOR;
        case BlendFactor::dst_alpha: return GL_DST_ALPHA;
        case BlendFactor::one_minus_dst_alpha: return GL_ONE_MINUS_DST_ALPHA;
        case BlendFactor::src_alpha_saturated: return GL_SRC_ALPHA_SATURATE;
        case BlendFactor::constant: return GL_CONSTANT_COLOR;
        case BlendFactor::one_minus_constant: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

GLenum blend_op(BlendOperation o) {
    switch (o) {
        case BlendOperation::add: return GL_FUNC_ADD;
        case BlendOperation::subtract: return GL_FUNC_SUBTRACT;
        case BlendOperation::reverse_subtract: return GL_FUNC_REVERSE_SUBTRACT;
        // For min and max GL ignores the blend factors.
        case BlendOperation::min: return GL_MIN;
        case BlendOperation::max: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

// Makes the mapping above, which is local to this source file, available to the command recording
// code.
GLenum gl_stencil_op(StencilOperation s) { return stencil_op(s); }

Result<std::shared_ptr<DeviceCore>> create_device_gl(const std::shared_ptr<Context>& ctx) {
    // Built through make_shared so that weak_from_this works in the create methods.
    return std::shared_ptr<DeviceCore>(std::make_shared<DeviceGl>(ctx));
}

}  // namespace korvale::gpu::gl
