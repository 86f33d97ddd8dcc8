// The front end: names, instances, adapters, surfaces, and the device's creation calls with their
// checks. Backends see only valid calls.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/gpu/gpu_local.h"

namespace korvale::gpu {

using namespace detail;

// ---------------------------------------------------------------------------------------------------
// Names and format facts

std::string_view backend_name(Backend backend) {
    // The spelling matters beyond display: forced_unavailable compares these names with the items
    // of KORVALE_GPU_UNAVAILABLE, so renaming one changes what that variable accepts.
    switch (backend) {
        case Backend::vulkan:
            return "Vulkan";
        case Backend::dx12:
            return "Dx12";
        case Backend::gl:
            return "Gl";
    }
    // Reached by a value that no case names, such as one cast from an integer. There is no default
    // label, so a compiler can warn when an enumerator is left out.
    return "?";
}

std::string_view device_type_name(DeviceType type) {
    switch (type) {
        case DeviceType::discrete_gpu:
            return "discrete GPU";
        case DeviceType::integrated_gpu:
            return "integrated GPU";
        case DeviceType::virtual_gpu:
            return "virtual GPU";
        case DeviceType::cpu:
            return "CPU";
        case DeviceType::other:
            return "other";
    }
    return "?";
}

std::string_view format_name(TextureFormat format) {
    // Error messages print these names. They follow WebGPU's spelling, with a hyphen where the
    // enumerator has an underscore, as in rgba8unorm-srgb.
    switch (format) {
        case TextureFormat::undefined:
            return "undefined";
        case TextureFormat::r8unorm:
            return "r8unorm";
        case TextureFormat::rg8unorm:
            return "rg8unorm";
        case TextureFormat::rgba8unorm:
            return "rgba8unorm";
        case TextureFormat::rgba8unorm_srgb:
            return "rgba8unorm-srgb";
        case TextureFormat::bgra8unorm:
            return "bgra8unorm";
        case TextureFormat::bgra8unorm_srgb:
            return "bgra8unorm-srgb";
        case TextureFormat::rgb10a2unorm:
            return "rgb10a2unorm";
        case TextureFormat::rgba16float:
            return "rgba16float";
        case TextureFormat::r32float:
            return "r32float";
        case TextureFormat::depth16unorm:
            return "depth16unorm";
        case TextureFormat::depth24plus:
            return "depth24plus";
        case TextureFormat::depth24plus_stencil8:
            return "depth24plus-stencil8";
        case TextureFormat::depth32float:
            return "depth32float";
    }
    return "?";
}

bool is_srgb(TextureFormat format) {
    return format == TextureFormat::rgba8unorm_srgb || format == TextureFormat::bgra8unorm_srgb;
}

bool has_depth(TextureFormat format) {
    // The depth checks for copies, views, sample types and pipelines all rest on this list, so a
    // new depth format must be added here as well as in format_name.
    return format == TextureFormat::depth16unorm || format == TextureFormat::depth24plus ||
           format == TextureFormat::depth24plus_stencil8 || format == TextureFormat::depth32float;
}

bool has_stencil(TextureFormat format) {
    return format == TextureFormat::depth24plus_stencil8;
}

std::uint32_t texel_bytes(TextureFormat format) {
    // The result doubles as the test for a colour format: is_color_renderable, read_texture and
    // write_texture take 0 to mean depth, stencil or undefined. A new colour format missing from
    // this switch would fall to the default and be refused as a render target, for reads and for
    // writes.
    switch (format) {
        case TextureFormat::r8unorm:
            return 1;
        case TextureFormat::rg8unorm:
            return 2;
        case TextureFormat::rgba8unorm:
        case TextureFormat::rgba8unorm_srgb:
        case TextureFormat::bgra8unorm:
        case TextureFormat::bgra8unorm_srgb:
        case TextureFormat::rgb10a2unorm:
        case TextureFormat::r32float:
            return 4;
        case TextureFormat::rgba16float:
            return 8;
        default:
            return 0;
    }
}

std::uint32_t vertex_format_bytes(VertexFormat format) {
    // Vertex layout checks and the slot sizes in pipeline_info use these sizes. For example,
    // float32x3 takes 12 bytes, so at offset 4 it ends at byte 16.
    switch (format) {
        case VertexFormat::float32:
        case VertexFormat::uint32:
        case VertexFormat::sint32:
        case VertexFormat::unorm8x4:
        case VertexFormat::uint8x4:
            return 4;
        case VertexFormat::float32x2:
        case VertexFormat::uint32x2:
            return 8;
        case VertexFormat::float32x3:
            return 12;
        case VertexFormat::float32x4:
        case VertexFormat::uint32x4:
            return 16;
    }
    return 4;
}

namespace detail {

std::uint32_t index_bytes(IndexFormat format) {
    return format == IndexFormat::uint16 ? 2 : 4;
}

TextureFormat srgb_twin(TextureFormat format) {
    // The mapping goes both ways, so twin of twin gives the first format back. A format without a
    // twin returns itself, which lets callers test "neither the format nor its twin" without a
    // special case: for r8unorm both halves of that test compare with r8unorm.
    switch (format) {
        case TextureFormat::rgba8unorm:
            return TextureFormat::rgba8unorm_srgb;
        case TextureFormat::rgba8unorm_srgb:
            return TextureFormat::rgba8unorm;
        case TextureFormat::bgra8unorm:
            return TextureFormat::bgra8unorm_srgb;
        case TextureFormat::bgra8unorm_srgb:
            return TextureFormat::bgra8unorm;
        default:
            return format;
    }
}

bool TextureImpl::held_by_surface() const {
    // Locking the weak pointer first means a destroyed surface counts as not holding the texture,
    // with no access to the dead object. A texture that never came from a surface also gives
    // false, so a caller must first know that it is a surface texture, as write_texture does by
    // testing its surface pointer.
    const std::shared_ptr<const SurfaceCore> s = surface_life.lock();
    return s != nullptr && s->holds(*this);
}

bool BindGroupLayoutImpl::same_entries(const BindGroupLayoutImpl& other) const {
    if (entries.size() != other.entries.size()) return false;
    // Entries are compared position by position. This works whatever order the callers listed them
    // in, because create_bind_group_layout sorts them by binding. Labels and owners play no part,
    // so two layouts made separately from the same entries count as equal.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BindGroupLayoutEntry& a = entries[i];
        const BindGroupLayoutEntry& b = other.entries[i];
        if (a.binding != b.binding || a.visibility != b.visibility) return false;
        // With presence compared first, the checks below can test only this side's optional and
        // still read both.
        if (a.buffer.has_value() != b.buffer.has_value() || a.sampler.has_value() != b.sampler.has_value() ||
            a.texture.has_value() != b.texture.has_value())
            return false;
        if (a.buffer && (a.buffer->type != b.buffer->type ||
                         a.buffer->has_dynamic_offset != b.buffer->has_dynamic_offset ||
                         a.buffer->min_binding_size != b.buffer->min_binding_size))
            return false;
        if (a.sampler && a.sampler->type != b.sampler->type) return false;
        if (a.texture && (a.texture->sample_type != b.texture->sample_type ||
                          a.texture->multisampled != b.texture->multisampled))
            return false;
    }
    return true;
}

}  // namespace detail

namespace {

// "{kind} {label}: {text}", or "{kind}: {text}" without a label.
Error named_error(std::string_view kind, std::string_view label, std::string_view text) {
    // For example, kind "buffer", label "verts" and text "no usage" give "buffer verts: no usage".
    if (label.empty()) return Error{fmt::format("{}: {}", kind, text)};
    return Error{fmt::format("{} {}: {}", kind, label, text)};
}

bool is_color_renderable(TextureFormat format) {
    // Depth and undefined formats have a texel size of 0, so they are ruled out here, and through
    // this also in is_blendable and is_filterable.
    return texel_bytes(format) != 0;
}
bool is_blendable(TextureFormat format) {
    // In WebGPU, blending and linear filtering of r32float are optional features, so the front end
    // refuses both for it.
    return is_color_renderable(format) && format != TextureFormat::r32float;
}
bool is_filterable(TextureFormat format) {
    return is_color_renderable(format) && format != TextureFormat::r32float;
}

// Backends named in KORVALE_GPU_UNAVAILABLE find no adapter.
bool forced_unavailable(Backend backend) {
    // The variable is read again on each call, so a change to the environment takes effect at the
    // next adapter request.
    const char* list = std::getenv("KORVALE_GPU_UNAVAILABLE");
    if (list == nullptr) return false;
    const std::string_view name = backend_name(backend);
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // Items must match a whole name, with case and spaces counting: "Vulkan,Gl" hides both
        // backends, while "vulkan" or " Gl" hides none.
        if (item == name) return true;
        if (comma == std::string_view::npos) break;
        // Drops the item and its comma. After a trailing comma nothing is left and the loop ends.
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// Counts of one stage's bindings, for the per-stage limits.
struct StageCounts {
    std::uint32_t uniform_buffers = 0, storage_buffers = 0, samplers = 0, textures = 0;
};

Status check_stage_limits(const std::vector<const BindGroupLayoutImpl*>& groups, const Limits& limits) {
    // Limits apply to each stage apart, so the counts start from zero for each. An entry visible
    // to both stages counts once in each of them. Called with one layout it checks that layout
    // alone; called with all the groups of a pipeline layout it adds them up.
    for (const ShaderStage stage : {ShaderStage::vertex, ShaderStage::fragment}) {
        StageCounts n;
        for (const BindGroupLayoutImpl* g : groups) {
            for (const BindGroupLayoutEntry& e : g->entries) {
                if (!has_all(e.visibility, stage)) continue;
                // The conditional picks which counter to raise. Each buffer type other than
                // uniform counts as a storage buffer, writable or not.
                if (e.buffer)
                    (e.buffer->type == BufferBindingType::uniform ? n.uniform_buffers : n.storage_buffers)++;
                if (e.sampler) n.samplers++;
                if (e.texture) n.textures++;
            }
        }
        const char* stage_name = stage == ShaderStage::vertex ? "vertex" : "fragment";
        if (n.uniform_buffers > limits.max_uniform_buffers_per_shader_stage)
            return Error{fmt::format("{} uniform buffers in the {} stage, above the limit of {}",
                                     n.uniform_buffers, stage_name,
                                     limits.max_uniform_buffers_per_shader_stage)};
        if (n.storage_buffers > limits.max_storage_buffers_per_shader_stage)
            return Error{fmt::format("{} storage buffers in the {} stage, above the limit of {}",
                                     n.storage_buffers, stage_name,
                                     limits.max_storage_buffers_per_shader_stage)};
        if (n.samplers > limits.max_samplers_per_shader_stage)
            return Error{fmt::format("{} samplers in the {} stage, above the limit of {}", n.samplers,
                                     stage_name, limits.max_samplers_per_shader_stage)};
        if (n.textures > limits.max_sampled_textures_per_shader_stage)
            return Error{fmt::format("{} sampled textures in the {} stage, above the limit of {}", n.textures,
                                     stage_name, limits.max_sampled_textures_per_shader_stage)};
    }
    return {};
}

Status check_limits_cover(const Limits& have, const Limits& want) {
    // One limit as the adapter has it and as the request wants it, widened to 64 bits so that
    // 32-bit and 64-bit limits share one loop.
    struct Row {
        const char* name;
        std::uint64_t have, want;
        // Set for the offset alignments, where a smaller number is the stronger promise.
        bool smaller_is_better;
    };
    const Row rows[] = {
        {"max_texture_dimension_1d", have.max_texture_dimension_1d, want.max_texture_dimension_1d, false},
        {"max_texture_dimension_2d", have.max_texture_dimension_2d, want.max_texture_dimension_2d, false},
        {"max_texture_dimension_3d", have.max_texture_dimension_3d, want.max_texture_dimension_3d, false},
        {"max_texture_array_layers", have.max_texture_array_layers, want.max_texture_array_layers, false},
        {"max_bind_groups", have.max_bind_groups, want.max_bind_groups, false},
        {"max_bindings_per_bind_group", have.max_bindings_per_bind_group, want.max_bindings_per_bind_group,
         false},
        {"max_dynamic_uniform_buffers_per_pipeline_layout",
         have.max_dynamic_uniform_buffers_per_pipeline_layout,
         want.max_dynamic_uniform_buffers_per_pipeline_layout, false},
        {"max_dynamic_storage_buffers_per_pipeline_layout",
         have.max_dynamic_storage_buffers_per_pipeline_layout,
         want.max_dynamic_storage_buffers_per_pipeline_layout, false},
        {"max_sampled_textures_per_shader_stage", have.max_sampled_textures_per_shader_stage,
         want.max_sampled_textures_per_shader_stage, false},
        {"max_samplers_per_shader_stage", have.max_samplers_per_shader_stage,
         want.max_samplers_per_shader_stage, false},
        {"max_storage_buffers_per_shader_stage", have.max_storage_buffers_per_shader_stage,
         want.max_storage_buffers_per_shader_stage, false},
        {"max_uniform_buffers_per_shader_stage", have.max_uniform_buffers_per_shader_stage,
         want.max_uniform_buffers_per_shader_stage, false},
        {"max_uniform_buffer_binding_size", have.max_uniform_buffer_binding_size,
         want.max_uniform_buffer_binding_size, false},
        {"max_storage_buffer_binding_size", have.max_storage_buffer_binding_size,
         want.max_storage_buffer_binding_size, false},
        {"min_uniform_buffer_offset_alignment", have.min_uniform_buffer_offset_alignment,
         want.min_uniform_buffer_offset_alignment, true},
        {"min_storage_buffer_offset_alignment", have.min_storage_buffer_offset_alignment,
         want.min_storage_buffer_offset_alignment, true},
        {"max_vertex_buffers", have.max_vertex_buffers, want.max_vertex_buffers, false},
        {"max_buffer_size", have.max_buffer_size, want.max_buffer_size, false},
        {"max_vertex_attributes", have.max_vertex_attributes, want.max_vertex_attributes, false},
        {"max_vertex_buffer_array_stride", have.max_vertex_buffer_array_stride,
         want.max_vertex_buffer_array_stride, false},
        {"max_color_attachments", have.max_color_attachments, want.max_color_attachments, false},
        {"max_push_constant_size", have.max_push_constant_size, want.max_push_constant_size, false},
        {"max_non_sampler_bindings", have.max_non_sampler_bindings, want.max_non_sampler_bindings, false},
    };
    for (const Row& r : rows) {
        // An adapter with alignment 256 falls short of a request for 64, since offsets such as 64
        // would not work on it, but it covers a request for 256. For the other limits it is the
        // reverse: having 4 bind groups doesn't cover a request for 8. Equal values pass.
        const bool short_of = r.smaller_is_better ? r.have > r.want : r.have < r.want;
        if (short_of)
            return Error{
                fmt::format("the adapter's {} is {}, the request asks for {}", r.name, r.have, r.want)};
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Instance and adapter

Instance::~Instance() = default;
Adapter::~Adapter() = default;
Surface::~Surface() = default;

Result<Instance> Instance::create(const InstanceDesc& desc) {
    // Picks the backend, wraps the core it makes and passes its error on unchanged. There is no
    // fallback from one backend to another: the caller must ask for the next one itself.
    switch (desc.backend) {
        case Backend::vulkan: {
            auto core = create_vulkan_instance(desc);
            if (!core) return core.take_error();
            return Instance(std::move(core.value()));
        }
        case Backend::dx12:
#ifdef _WIN32
            return Error{"Dx12 is not part of this build"};
#else
            return Error{"Dx12 is only available on Windows"};
#endif
        case Backend::gl: {
            auto core = create_gl_instance(desc);
            if (!core) return core.take_error();
            return Instance(std::move(core.value()));
        }
    }
    // Only a value that the cases above don't name gets here.
    return Error{"no such backend"};
}

Backend Instance::backend() const {
    // An empty instance has no backend of its own and reports vulkan, so this answer doesn't show
    // whether the instance is usable.
    return core_ ? core_->backend : Backend::vulkan;
}

Result<Surface> Instance::create_surface(void* native_window) const {
    if (!core_) return Error{"create_surface: the instance is empty"};
    if (native_window == nullptr) return Error{"create_surface: no window"};
    auto surface = core_->create_surface(native_window);
    if (!surface) return surface.take_error();
    return Surface(std::move(surface.value()));
}

Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
    if (!core_) return Error{"request_adapter: the instance is empty"};
    // Null means no surface was named. A surface that was named but is empty is an error instead,
    // so the caller doesn't get an adapter chosen without regard to it.
    const SurfaceCore* surface = nullptr;
    if (options.compatible_surface != nullptr) {
        if (!options.compatible_surface->core_) return Error{"request_adapter: the surface is empty"};
        surface = options.compatible_surface->core_.get();
    }
    // A backend forced unavailable gives the same error as one that found nothing, so callers take
    // the same path in both cases.
    if (forced_unavailable(core_->backend)) return Error{"no adapter answered"};
    std::vector<std::shared_ptr<AdapterCore>> found = core_->adapters(options, surface);
    if (found.empty()) return Error{"no adapter answered"};
    // The backend's order decides: the first adapter it lists is taken and the others are dropped.
    return Adapter(std::move(found.front()));
}

std::vector<AdapterInfo> Instance::enumerate_adapters() const {
    std::vector<AdapterInfo> out;
    // An empty instance and a forced-unavailable backend both give an empty list, since this call
    // has no way to report an error.
    if (!core_ || forced_unavailable(core_->backend)) return out;
    for (const auto& a : core_->adapters({}, nullptr)) out.push_back(a->info);
    return out;
}

const AdapterInfo& Adapter::info() const {
    // A default-made record with static lifetime, so the returned reference stays valid for an
    // empty adapter.
    static const AdapterInfo none;
    return core_ ? core_->info : none;
}

const Limits& Adapter::limits() const {
    static const Limits none;
    return core_ ? core_->limits : none;
}

Result<Device> Adapter::request_device(const DeviceDesc& desc) const {
    if (!core_) return Error{"request_device: the adapter is empty"};
    // Runs before the backend is asked, so a request beyond the adapter fails with the name of the
    // first limit that falls short. A missing piece is never lowered to fit.
    if (Status s = check_limits_cover(core_->limits, desc.required_limits); s.failed()) return *s;
    auto device = core_->request_device(desc);
    if (!device) return device.take_error();
    // The device is held to what was requested, not to all the adapter can do. If the adapter
    // allows textures of 16384 and the request says 8192, create_texture refuses 10000. The checks
    // in this file read these limits, so they must be filled in before the device is handed out.
    device.value()->limits = desc.required_limits;
    // Surface::configure reaches the adapter through this pointer to ask for the surface's
    // capabilities.
    device.value()->adapter = core_;
    device.value()->label = desc.label;
    return Device(std::move(device.value()));
}

// ---------------------------------------------------------------------------------------------------
// Surface

Result<SurfaceCapabilities> Surface::capabilities(const Adapter& adapter) const {
    if (!core_) return Error{"capabilities: the surface is empty"};
    if (!adapter.core_) return Error{"capabilities: the adapter is empty"};
    return core_->capabilities(*adapter.core_);
}

Status Surface::configure(const Device& device, const SurfaceConfiguration& config) {
    // The checks below compare the request with what the surface offers and fill in the automatic
    // choices in a copy, so the backend receives concrete present and alpha modes and the caller's
    // configuration stays as it was.
    auto fail = [](std::string_view text) { return Status(Error{fmt::format("configure: {}", text)}); };
    if (!core_) return fail("the surface is empty");
    if (!device.core_) return fail("the device is empty");
    // Asked afresh at each configure, so the answer is current for this window rather than
    // remembered from an earlier call.
    auto caps = core_->capabilities(*device.core_->adapter);
    if (!caps) return fail(caps.error());
    const SurfaceCapabilities& c = caps.value();
    SurfaceConfiguration resolved = config;
    if (std::find(c.formats.begin(), c.formats.end(), config.format) == c.formats.end())
        return fail(fmt::format("the surface offers no {} format", format_name(config.format)));
    // has_all alone would accept an empty usage, as no bit of it is missing, so none is refused
    // separately.
    if (config.usage == TextureUsage::none || !has_all(c.usages, config.usage))
        return fail("the surface does not offer that usage");
    const std::uint32_t max_side = device.core_->limits.max_texture_dimension_2d;
    // Zero is refused here too, so a caller handling a minimized window must wait for a real size
    // before configuring.
    if (config.width == 0 || config.height == 0 || config.width > max_side || config.height > max_side)
        return fail(fmt::format("size {} x {} is outside 1 to {}", config.width, config.height, max_side));
    auto offers = [&](PresentMode m) {
        return std::find(c.present_modes.begin(), c.present_modes.end(), m) != c.present_modes.end();
    };
    // The two automatic modes always end in a mode: vsync prefers relaxed FIFO, no-vsync tries
    // immediate and then mailbox, and both fall back to plain FIFO without checking that it is
    // offered. A mode named outright is never replaced; if it isn't offered, the call fails.
    switch (config.present_mode) {
        case PresentMode::auto_vsync:
            resolved.present_mode =
                offers(PresentMode::fifo_relaxed) ? PresentMode::fifo_relaxed : PresentMode::fifo;
            break;
        case PresentMode::auto_no_vsync:
            resolved.present_mode = offers(PresentMode::immediate) ? PresentMode::immediate
                                    : offers(PresentMode::mailbox) ? PresentMode::mailbox
                                                                   : PresentMode::fifo;
            break;
        default:
            if (!offers(config.present_mode)) return fail("the surface does not offer that present mode");
    }
    // The automatic choice takes the first alpha mode the surface lists, so the order of that list
    // is a preference. A mode named outright must be in it.
    if (config.alpha_mode == CompositeAlphaMode::auto_pick) {
        if (c.alpha_modes.empty()) return fail("the surface offers no alpha mode");
        resolved.alpha_mode = c.alpha_modes.front();
    } else if (std::find(c.alpha_modes.begin(), c.alpha_modes.end(), config.alpha_mode) ==
               c.alpha_modes.end()) {
        return fail("the surface does not offer that alpha mode");
    }
    // Passing this check isn't a promise: a backend may still refuse a view format, as the OpenGL
    // surface does with an sRGB twin.
    for (TextureFormat f : config.view_formats) {
        if (f != config.format && f != srgb_twin(config.format))
            return fail(fmt::format("view format {} is not {} or its sRGB twin", format_name(f),
                                    format_name(config.format)));
    }
    // Zero stands for "not chosen" and becomes two frames.
    if (resolved.desired_maximum_frame_latency == 0) resolved.desired_maximum_frame_latency = 2;
    return core_->configure(*device.core_, resolved);
}

Result<SurfaceTexture> Surface::acquire() {
    if (!core_) return Error{"acquire: the surface is empty"};
    return core_->acquire();
}

Status Surface::present() {
    if (!core_) return Error{"present: the surface is empty"};
    return core_->present();
}

// ---------------------------------------------------------------------------------------------------
// Small accessors

std::uint64_t Buffer::size() const {
    // These accessors answer for an empty handle too, with zero, none or undefined, so reading a
    // property never needs a check first.
    return impl() ? impl()->size : 0;
}
BufferUsage Buffer::usage() const {
    return impl() ? impl()->usage : BufferUsage::none;
}
TextureFormat TextureView::format() const {
    return impl() ? impl()->format : TextureFormat::undefined;
}
std::uint32_t Texture::width() const {
    return impl() ? impl()->desc.size.width : 0;
}
std::uint32_t Texture::height() const {
    return impl() ? impl()->desc.size.height : 0;
}
std::uint32_t Texture::mip_level_count() const {
    // Zero here means an empty handle, since create_texture refuses a texture with no mip levels.
    return impl() ? impl()->desc.mip_level_count : 0;
}
TextureFormat Texture::format() const {
    return impl() ? impl()->desc.format : TextureFormat::undefined;
}
TextureUsage Texture::usage() const {
    return impl() ? impl()->desc.usage : TextureUsage::none;
}

Result<TextureView> Texture::create_view(const TextureViewDesc& desc) const {
    const std::shared_ptr<TextureImpl>& t = impl();
    if (!t) return named_error("texture view", desc.label, "the texture is empty");
    auto fail = [&](std::string_view text) { return named_error("texture view", desc.label, text); };
    // A plain record filled in and checked here, then passed to the texture's own create_view,
    // which builds the backend's object from it.
    TextureViewImpl view;
    view.owner = t->owner;
    // The view refers to its texture, through which the bind group checks read usage and sample
    // count.
    view.texture = t;
    view.label = desc.label;
    // Undefined means the texture's own format. Any other format must have been listed when the
    // texture was made, even the sRGB twin.
    view.format = desc.format == TextureFormat::undefined ? t->desc.format : desc.format;
    if (view.format != t->desc.format && std::find(t->desc.view_formats.begin(), t->desc.view_formats.end(),
                                                   view.format) == t->desc.view_formats.end())
        return fail(
            fmt::format("format {} is not among the texture's view formats", format_name(view.format)));
    view.aspect = desc.aspect;
    // Only a named aspect is checked against the format. The whole aspect of a depth-stencil
    // format passes here, and validate_bound_view refuses it if it is bound for sampling.
    if (desc.aspect == TextureAspect::depth_only && !has_depth(t->desc.format))
        return fail("the texture has no depth");
    if (desc.aspect == TextureAspect::stencil_only && !has_stencil(t->desc.format))
        return fail("the texture has no stencil");
    if (desc.base_mip_level >= t->desc.mip_level_count)
        return fail(fmt::format("mip level {} is beyond the texture's {}", desc.base_mip_level,
                                t->desc.mip_level_count));
    view.base_mip_level = desc.base_mip_level;
    // A count of 0 means all the levels from the base on: base 2 of 5 levels gives 3. The
    // subtraction can't wrap, because the base was just checked to be below the count.
    view.mip_level_count =
        desc.mip_level_count == 0 ? t->desc.mip_level_count - desc.base_mip_level : desc.mip_level_count;
    if (view.mip_level_count > t->desc.mip_level_count - view.base_mip_level)  // base < count: no wrap
        return fail("the mip levels run past the texture's");
    // Each level halves the side, rounding down, and stops at 1. For a 300 x 200 texture, level 1
    // is 150 x 100 and level 8 is 1 x 1, where 200 >> 8 alone would give 0.
    view.width = std::max(1u, t->desc.size.width >> view.base_mip_level);
    view.height = std::max(1u, t->desc.size.height >> view.base_mip_level);
    auto made = t->create_view(view);
    if (!made) return fail(made.error());
    return TextureView(std::move(made.value()));
}

// ---------------------------------------------------------------------------------------------------
// Device: creation calls

Device::~Device() = default;

const Limits& Device::limits() const {
    // Default limits with static lifetime, returned for an empty device so that the reference
    // stays valid.
    static const Limits none;
    return core_ ? core_->limits : none;
}

Queue Device::queue() const {
    // The queue is another handle on the device's core, so an empty device gives an empty queue,
    // whose calls then report an error.
    return Queue(core_);
}

namespace {

// With `bytes` (covering the whole buffer) it holds them; without, zeros.
Result<Buffer> make_buffer(DeviceCore* core, const BufferDesc& desc,
                           std::optional<std::span<const std::uint8_t>> bytes = std::nullopt) {
    // Both buffer creation calls pass through here, so their checks and messages are the same. A
    // size of 0 isn't refused at this point.
    if (!core) return named_error("buffer", desc.label, "the device is empty");
    if (desc.usage == BufferUsage::none) return named_error("buffer", desc.label, "no usage");
    if (desc.size > core->limits.max_buffer_size)
        return named_error(
            "buffer", desc.label,
            fmt::format("size {} is above the limit of {}", desc.size, core->limits.max_buffer_size));
    // The optional tells "no contents given" apart from a span. The backend takes the description
    // and the bytes together, so the buffer doesn't need copy-destination usage just to be filled.
    auto made = bytes ? core->create_buffer_with(desc, *bytes) : core->create_buffer(desc);
    if (!made) return named_error("buffer", desc.label, made.error());
    return Buffer(std::move(made.value()));
}

}  // namespace

Result<Buffer> Device::create_buffer(const BufferDesc& desc) { return make_buffer(core_.get(), desc); }

Result<Buffer> Device::create_buffer_init(const BufferDesc& desc, std::span<const std::uint8_t> contents) {
    BufferDesc sized = desc;
    // Rounds up to a multiple of 4, so 5 bytes make a buffer of 8 and 8 bytes stay 8. The size in
    // the caller's description is ignored.
    sized.size = (contents.size() + 3) / 4 * 4;
    // With no contents the size is 0 and there is nothing to hand over, so this takes the path
    // without bytes.
    if (contents.empty()) return make_buffer(core_.get(), sized);
    // The contents, padded with zeros to a multiple of 4, cover the whole buffer.
    std::vector<std::uint8_t> padded;
    // Contents that are already a multiple of 4 go through without a copy. Otherwise the span is
    // pointed at the padded vector, which is declared outside the block so that it lives until
    // make_buffer returns.
    std::span<const std::uint8_t> bytes = contents;
    if (contents.size() % 4 != 0) {
        padded.assign(contents.begin(), contents.end());
        padded.resize(sized.size, 0);
        bytes = padded;
    }
    return make_buffer(core_.get(), sized, bytes);
}

Result<Texture> Device::create_texture(const TextureDesc& desc) {
    auto fail = [&](std::string_view text) { return named_error("texture", desc.label, text); };
    if (!core_) return fail("the device is empty");
    const Limits& l = core_->limits;
    // The checks go from the format and usage to the size, mip levels, samples and view formats,
    // and the first that fails is the one reported.
    if (desc.format == TextureFormat::undefined) return fail("no format");
    if (desc.usage == TextureUsage::none) return fail("no usage");
    if (desc.size.width == 0 || desc.size.height == 0 || desc.size.width > l.max_texture_dimension_2d ||
        desc.size.height > l.max_texture_dimension_2d)
        return fail(fmt::format("size {} x {} is outside 1 to {}", desc.size.width, desc.size.height,
                                l.max_texture_dimension_2d));
    if (desc.size.depth_or_array_layers != 1) return fail("only single-layer 2D textures are supported");
    std::uint32_t max_mips = 1;
    // Counts the halvings of the longer side down to 1, plus the full level. A 300 x 200 texture
    // goes 150, 75, 37, 18, 9, 4, 2, 1, so it may have up to 9 levels; a 1 x 1 texture has exactly
    // one.
    for (std::uint32_t side = std::max(desc.size.width, desc.size.height); side > 1; side >>= 1) ++max_mips;
    if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips)
        return fail(fmt::format("{} mip levels, the size allows 1 to {}", desc.mip_level_count, max_mips));
    // validate_render_pipeline allows the same two counts, so a pipeline can match any texture
    // made here.
    if (desc.sample_count != 1 && desc.sample_count != 4) return fail("sample count must be 1 or 4");
    if (desc.sample_count == 4 &&
        (desc.mip_level_count != 1 || !has_all(desc.usage, TextureUsage::render_attachment)))
        return fail("a multisampled texture needs one mip level and render-attachment usage");
    // Queue::write_texture refuses depth formats as well, since they have no texel size in
    // texel_bytes.
    if (has_depth(desc.format) && has_any(desc.usage, TextureUsage::copy_dst))
        return fail("depth and stencil textures can't be copy destinations");
    // These formats are the only ones besides the texture's own that create_view accepts later, so
    // a caller who wants an sRGB view of a plain texture has to ask for it now.
    for (TextureFormat f : desc.view_formats) {
        if (f != desc.format && f != srgb_twin(desc.format))
            return fail(fmt::format("view format {} is not {} or its sRGB twin", format_name(f),
                                    format_name(desc.format)));
    }
    auto made = core_->create_texture(desc);
    if (!made) return fail(made.error());
    return Texture(std::move(made.value()));
}

Result<Sampler> Device::create_sampler(const SamplerDesc& desc) {
    auto fail = [&](std::string_view text) { return named_error("sampler", desc.label, text); };
    if (!core_) return fail("the device is empty");
    // Written as negated comparisons so that a NaN, for which each comparison is false, is refused
    // as well.
    if (!(desc.lod_min_clamp >= 0.0f) || !(desc.lod_max_clamp >= desc.lod_min_clamp))
        return fail("the level-of-detail clamp must satisfy 0 <= min <= max");
    if (desc.max_anisotropy == 0) return fail("anisotropy must be at least 1");
    // One setting of nearest among the three filters is enough to refuse anisotropy. A value of 1
    // means none and goes with any filters.
    if (desc.max_anisotropy > 1 &&
        (desc.mag_filter != FilterMode::linear || desc.min_filter != FilterMode::linear ||
         desc.mipmap_filter != FilterMode::linear))
        return fail("anisotropy above 1 needs linear filters");
    auto made = core_->create_sampler(desc);
    if (!made) return fail(made.error());
    return Sampler(std::move(made.value()));
}

Result<BindGroupLayout> Device::create_bind_group_layout(const BindGroupLayoutDesc& desc) {
    auto fail = [&](std::string_view text) { return named_error("bind group layout", desc.label, text); };
    if (!core_) return fail("the device is empty");
    BindGroupLayoutImpl layout;
    layout.owner = core_;
    layout.label = desc.label;
    layout.entries = desc.entries;
    // Sorted by binding so that duplicates sit side by side for the check below. Later code relies
    // on the order too: same_entries compares by position, and the resources and dynamic room of a
    // bind group follow it.
    std::sort(layout.entries.begin(), layout.entries.end(),
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const BindGroupLayoutEntry& e = layout.entries[i];
        if (i > 0 && layout.entries[i - 1].binding == e.binding)
            return fail(fmt::format("binding {} comes twice", e.binding));
        // Binding numbers themselves are bounded, not just how many there are: with a limit of
        // 1000, binding 999 passes and 1000 fails, even as the only entry.
        if (e.binding >= core_->limits.max_bindings_per_bind_group)
            return fail(fmt::format("binding {} is above the limit of {}", e.binding,
                                    core_->limits.max_bindings_per_bind_group - 1));
        // validate_bind_group depends on exactly one kind being set: it tests for buffer, then for
        // sampler, and treats what is left as a texture without checking.
        const int kinds = int(e.buffer.has_value()) + int(e.sampler.has_value()) + int(e.texture.has_value());
        if (kinds != 1)
            return fail(
                fmt::format("binding {} must be exactly one of buffer, sampler and texture", e.binding));
        // Multisampled textures can only be read sample by sample, so a filterable type makes no
        // sense for them.
        if (e.texture && e.texture->multisampled &&
            e.texture->sample_type == TextureSampleType::float_filterable)
            return fail(fmt::format("binding {}: a multisampled texture can't be filterable", e.binding));
        // WebGPU doesn't allow writable storage in the vertex stage. Only the writable type is
        // refused, so other buffer types may be visible there.
        if (e.buffer && e.buffer->type == BufferBindingType::storage &&
            has_any(e.visibility, ShaderStage::vertex))
            return fail(fmt::format(
                "binding {}: a writable storage buffer can't be visible to the vertex stage", e.binding));
        // Tells how many dynamic offsets go with a group of this layout.
        if (e.buffer && e.buffer->has_dynamic_offset) layout.dynamic_count++;
    }
    // Catches a layout that breaks a stage limit all by itself. The sum over several groups is
    // checked again in create_pipeline_layout.
    if (Status s = check_stage_limits({&layout}, core_->limits); s.failed()) return fail(s->text);
    auto made = core_->create_bind_group_layout(layout);
    if (!made) return fail(made.error());
    return BindGroupLayout(std::move(made.value()));
}

namespace {

// The index in the layout's entries of the entry for `binding`; the layout's size for none.
std::size_t layout_index(const BindGroupLayoutImpl& layout, std::uint32_t binding) {
    // A plain search, because binding numbers may have gaps: for bindings 0, 2 and 5, binding 5 is
    // at index 2. The index is also the place of the resource in the bind group's list.
    auto it = std::find_if(layout.entries.begin(), layout.entries.end(),
                           [&](const BindGroupLayoutEntry& le) { return le.binding == binding; });
    return std::size_t(it - layout.entries.begin());
}

// The bytes a buffer entry binds: its size, or the rest of the buffer for `whole_size`.
std::uint64_t bound_size(const BindGroupEntry& e, const BufferImpl& b) {
    // The subtraction needs an offset no greater than the buffer's size, so validate_bound_buffer
    // checks that before calling this. create_bind_group calls it only after the whole description
    // has passed.
    return e.size == whole_size ? b.size - e.offset : e.size;
}

// A buffer bound to a buffer entry of the layout. Each rule is one check, in the order they are tried.
Status validate_bound_buffer(const BindGroupEntry& e, const BindGroupLayoutEntry& le,
                             const std::shared_ptr<DeviceCore>& device) {
    const Limits& l = device->limits;
    if (e.buffer == nullptr) return Error{fmt::format("binding {} needs a buffer", e.binding)};
    if (!is_of(e.buffer->impl(), device))
        return Error{fmt::format("binding {}: the buffer is empty or of another device", e.binding)};
    const BufferImpl& b = *e.buffer->impl();
    // Picks the alignment, the largest range and the usage to test. Read-only and writable storage
    // share one set of storage rules.
    const bool uniform = le.buffer->type == BufferBindingType::uniform;
    const std::uint32_t align =
        uniform ? l.min_uniform_buffer_offset_alignment : l.min_storage_buffer_offset_alignment;
    const std::uint64_t max_size =
        uniform ? l.max_uniform_buffer_binding_size : l.max_storage_buffer_binding_size;
    if (!has_all(b.usage, uniform ? BufferUsage::uniform : BufferUsage::storage))
        return Error{fmt::format("binding {}: buffer {} lacks {} usage", e.binding, b.label,
                                 uniform ? "uniform" : "storage")};
    // Applies even to offset 0 of course, which passes for each alignment. With an alignment of
    // 256, offset 512 passes and 300 fails.
    if (e.offset % align != 0)
        return Error{
            fmt::format("binding {}: offset {} is not a multiple of {}", e.binding, e.offset, align)};
    // An offset equal to the size gets past this test, but the next one refuses it, since no bytes
    // are left to bind.
    if (e.offset > b.size)
        return Error{fmt::format("binding {}: offset {} is past the buffer's end", e.binding, e.offset)};
    const std::uint64_t size = bound_size(e, b);
    // Comparing with the room left avoids adding offset and size, which could wrap for a huge
    // size. In a buffer of 1024 bytes, offset 768 leaves 256: a size of 256 passes, 260 fails, and
    // whole_size binds the 256.
    if (size == 0 || size > b.size - e.offset)
        return Error{fmt::format("binding {}: range {}+{} is outside the buffer's {} bytes", e.binding,
                                 e.offset, size, b.size)};
    if (size < le.buffer->min_binding_size)
        return Error{fmt::format("binding {}: {} bytes, the layout needs at least {}", e.binding, size,
                                 le.buffer->min_binding_size)};
    if (size > max_size)
        return Error{fmt::format("binding {}: {} bytes, above the limit of {}", e.binding, size, max_size)};
    // Storage is addressed in 4-byte words. With whole_size this also catches a buffer whose own
    // size isn't a multiple of 4.
    if (!uniform && size % 4 != 0)
        return Error{fmt::format("binding {}: a storage range must be a multiple of 4", e.binding)};
    return {};
}

// A sampler bound to a sampler entry of the layout.
Status validate_bound_sampler(const BindGroupEntry& e, const BindGroupLayoutEntry& le,
                              const std::shared_ptr<DeviceCore>& device) {
    if (e.sampler == nullptr) return Error{fmt::format("binding {} needs a sampler", e.binding)};
    if (!is_of(e.sampler->impl(), device))
        return Error{fmt::format("binding {}: the sampler is empty or of another device", e.binding)};
    const SamplerDesc& s = e.sampler->impl()->desc;
    // A comparison function makes it a comparison sampler; one linear filter among the three makes
    // it a filtering one. Both can hold at once.
    const bool comparison = s.compare != CompareFunction::undefined;
    const bool filtering = s.mag_filter == FilterMode::linear || s.min_filter == FilterMode::linear ||
                           s.mipmap_filter == FilterMode::linear;
    const SamplerBindingType type = le.sampler->type;
    // A comparison binding takes comparison samplers with any filters. A non-filtering binding
    // takes neither kind, while a filtering binding also accepts a sampler whose filters are all
    // nearest.
    if (type == SamplerBindingType::comparison && !comparison)
        return Error{fmt::format("binding {} needs a comparison sampler", e.binding)};
    if (type == SamplerBindingType::non_filtering && (comparison || filtering))
        return Error{fmt::format("binding {} needs a non-filtering sampler", e.binding)};
    if (type == SamplerBindingType::filtering && comparison)
        return Error{fmt::format("binding {} can't take a comparison sampler", e.binding)};
    return {};
}

// Whether a view of `format` and `aspect` fits a texture entry's sample type.
bool fits_sample_type(TextureSampleType type, TextureFormat format, TextureAspect aspect) {
    // A format with stencil counts as depth only when the view picks the depth aspect; a
    // depth-only format counts with the whole aspect too.
    const bool depth_view =
        has_depth(format) && (aspect == TextureAspect::depth_only || !has_stencil(format));
    switch (type) {
        case TextureSampleType::float_filterable:
            return is_filterable(format);
        case TextureSampleType::float_unfilterable:
            // Wider than the filterable case: besides r32float it takes the filterable formats,
            // and depth read as plain numbers.
            return is_color_renderable(format) || depth_view;
        case TextureSampleType::depth:
            return depth_view;
        // Stencil values are the only unsigned integers here, as none of the colour formats in
        // texel_bytes is an integer format. For the same reason nothing fits a signed type.
        case TextureSampleType::uint:
            return aspect == TextureAspect::stencil_only;
        case TextureSampleType::sint:
            return false;
    }
    return false;
}

// A texture view bound to a texture entry of the layout.
Status validate_bound_view(const BindGroupEntry& e, const BindGroupLayoutEntry& le,
                           const std::shared_ptr<DeviceCore>& device) {
    if (e.texture_view == nullptr) return Error{fmt::format("binding {} needs a texture view", e.binding)};
    if (!is_of(e.texture_view->impl(), device))
        return Error{fmt::format("binding {}: the view is empty or of another device", e.binding)};
    const TextureViewImpl& v = *e.texture_view->impl();
    if (!has_all(v.texture->desc.usage, TextureUsage::texture_binding))
        return Error{fmt::format("binding {}: texture {} lacks texture-binding usage", e.binding,
                                 v.texture->desc.label)};
    // Both ways are refused: a multisampled texture on a plain binding and a single-sampled one on
    // a multisampled binding, since shaders declare different sampler types for them.
    if ((v.texture->desc.sample_count > 1) != le.texture->multisampled)
        return Error{
            fmt::format("binding {}: the texture's sample count does not match the layout", e.binding)};
    // A shader reads depth or stencil through a binding, not both. Checked before the sample type
    // so that the message names the real reason.
    if (has_stencil(v.format) && v.aspect == TextureAspect::all)
        return Error{fmt::format("binding {}: a depth-stencil view must select one aspect", e.binding)};
    if (!fits_sample_type(le.texture->sample_type, v.format, v.aspect))
        return Error{fmt::format("binding {}: a {} view does not fit the layout's sample type", e.binding,
                                 format_name(v.format))};
    return {};
}

// A bind group's description against its layout and the device: every entry names a binding of the
// layout once and binds exactly the kind of resource that binding takes.
Status validate_bind_group(const BindGroupDesc& desc, const std::shared_ptr<DeviceCore>& device) {
    if (desc.layout == nullptr || !is_of(desc.layout->impl(), device))
        return Error{"no layout of this device"};
    const BindGroupLayoutImpl& layout = *desc.layout->impl();
    // With equal counts, no binding repeated and each one found in the layout, the entries must
    // cover the layout completely, so no separate search for missing bindings is needed.
    if (desc.entries.size() != layout.entries.size())
        return Error{
            fmt::format("{} entries for a layout of {}", desc.entries.size(), layout.entries.size())};
    std::set<std::uint32_t> seen;
    for (const BindGroupEntry& e : desc.entries) {
        if (!seen.insert(e.binding).second) return Error{fmt::format("binding {} comes twice", e.binding)};
        const std::size_t at = layout_index(layout, e.binding);
        if (at == layout.entries.size())
            return Error{fmt::format("binding {} is not in the layout", e.binding)};
        const BindGroupLayoutEntry& le = layout.entries[at];
        // Counts the resources that are given; whether the one given is of the right kind is left
        // to the validators below, which report the kind that was needed.
        const int kinds =
            int(e.buffer != nullptr) + int(e.sampler != nullptr) + int(e.texture_view != nullptr);
        if (kinds != 1) return Error{fmt::format("binding {} must bind exactly one resource", e.binding)};
        // The layout entry decides which rules apply, not the resource in the description. A
        // sampler given for a buffer binding therefore fails with "needs a buffer".
        const Status bound = le.buffer    ? validate_bound_buffer(e, le, device)
                             : le.sampler ? validate_bound_sampler(e, le, device)
                                          : validate_bound_view(e, le, device);
        if (bound.failed()) return bound;
    }
    return {};
}

}  // namespace

Result<BindGroup> Device::create_bind_group(const BindGroupDesc& desc) {
    auto fail = [&](std::string_view text) { return named_error("bind group", desc.label, text); };
    if (!core_) return fail("the device is empty");
    if (Status s = validate_bind_group(desc, core_); s.failed()) return fail(s->text);

    const std::shared_ptr<BindGroupLayoutImpl>& layout = desc.layout->impl();
    BindGroupImpl group;
    group.owner = core_;
    group.label = desc.label;
    group.layout = layout;
    // One place per layout entry, in binding order, whatever order the caller listed the entries
    // in. Validation showed that each place gets filled.
    group.resources.resize(layout->entries.size());
    for (const BindGroupEntry& e : desc.entries) {
        const std::size_t at = layout_index(*layout, e.binding);
        BoundResource& r = group.resources[at];
        // Points into the layout's own entries, so it holds only while that layout lives and its
        // entries aren't moved.
        r.layout = &layout->entries[at];
        if (e.buffer != nullptr) {
            r.buffer = e.buffer->impl();
            r.offset = e.offset;
            // whole_size is resolved to real bytes here, so later code never meets the special
            // value.
            r.size = bound_size(e, *r.buffer);
        }
        if (e.sampler != nullptr) r.sampler = e.sampler->impl();
        if (e.texture_view != nullptr) r.view = e.texture_view->impl();
    }
    for (const BoundResource& r : group.resources) {
        // How far a dynamic offset may move the range and still stay in the buffer. A 1024-byte
        // buffer bound at offset 256 for 256 bytes leaves 512; a range bound with whole_size
        // leaves 0. This is a second pass so that the list follows binding order, the order in
        // which WebGPU takes dynamic offsets.
        if (r.layout->buffer && r.layout->buffer->has_dynamic_offset)
            group.dynamic_room.push_back(r.buffer->size - r.offset - r.size);
    }
    auto made = core_->create_bind_group(group);
    if (!made) return fail(made.error());
    return BindGroup(std::move(made.value()));
}

Result<PipelineLayout> Device::create_pipeline_layout(const PipelineLayoutDesc& desc) {
    auto fail = [&](std::string_view text) { return named_error("pipeline layout", desc.label, text); };
    if (!core_) return fail("the device is empty");
    const Limits& l = core_->limits;
    if (desc.bind_group_layouts.size() > l.max_bind_groups)
        return fail(fmt::format("{} bind groups, above the limit of {}", desc.bind_group_layouts.size(),
                                l.max_bind_groups));
    PipelineLayoutImpl layout;
    layout.owner = core_;
    layout.label = desc.label;
    // Plain pointers for check_stage_limits, next to the shared ones that the layout keeps. They
    // are used only within this call.
    std::vector<const BindGroupLayoutImpl*> groups;
    std::uint32_t dynamic_uniform = 0, dynamic_storage = 0;
    for (std::size_t i = 0; i < desc.bind_group_layouts.size(); ++i) {
        const BindGroupLayout* g = desc.bind_group_layouts[i];
        // A hole in the list is refused, so each group index below the count has a layout.
        if (g == nullptr || !is_of(g->impl(), core_))
            return fail(fmt::format("group {} has no layout of this device", i));
        layout.groups.push_back(g->impl());
        groups.push_back(g->impl().get());
        for (const BindGroupLayoutEntry& e : g->impl()->entries) {
            // These limits apply to the whole pipeline layout, not to each stage, so an entry
            // counts once however many stages see it.
            if (e.buffer && e.buffer->has_dynamic_offset)
                (e.buffer->type == BufferBindingType::uniform ? dynamic_uniform : dynamic_storage)++;
        }
    }
    if (dynamic_uniform > l.max_dynamic_uniform_buffers_per_pipeline_layout)
        return fail(fmt::format("{} dynamic uniform buffers, above the limit of {}", dynamic_uniform,
                                l.max_dynamic_uniform_buffers_per_pipeline_layout));
    if (dynamic_storage > l.max_dynamic_storage_buffers_per_pipeline_layout)
        return fail(fmt::format("{} dynamic storage buffers, above the limit of {}", dynamic_storage,
                                l.max_dynamic_storage_buffers_per_pipeline_layout));
    // Layouts that passed alone can fail together: with a limit of 16 sampled textures, two
    // layouts with 9 fragment textures each add up to 18.
    if (Status s = check_stage_limits(groups, l); s.failed()) return fail(s->text);
    auto made = core_->create_pipeline_layout(layout);
    if (!made) return fail(made.error());
    return PipelineLayout(std::move(made.value()));
}

Result<ShaderModule> Device::create_shader_module(const ShaderModuleDesc& desc) {
    if (!core_) return named_error("shader", desc.label, "the device is empty");
    // Only missing text is caught here. Errors in the GLSL itself come back from the backend and
    // get the label in front.
    if (desc.glsl.empty()) return named_error("shader", desc.label, "no text");
    auto made = core_->create_shader_module(desc);
    if (!made) return named_error("shader", desc.label, made.error());
    return ShaderModule(std::move(made.value()));
}

Result<ShaderModule> create_shader(Device& device, std::string_view label, std::string_view glsl) {
    return device.create_shader_module({.label = std::string(label), .glsl = std::string(glsl)});
}

namespace {

// Whether a stencil face does anything but pass and keep.
bool uses_stencil(const StencilFaceState& f) {
    // An undefined compare function counts as always, so a face left at pass and keep needs no
    // stencil in the depth format.
    return (f.compare != CompareFunction::always && f.compare != CompareFunction::undefined) ||
           f.fail_op != StencilOperation::keep || f.depth_fail_op != StencilOperation::keep ||
           f.pass_op != StencilOperation::keep;
}
// Whether a stencil face changes the stencil value.
bool writes_stencil(const StencilFaceState& f) {
    // The compare function is left out on purpose of this test: comparing reads the stencil value
    // but doesn't change it.
    return f.fail_op != StencilOperation::keep || f.depth_fail_op != StencilOperation::keep ||
           f.pass_op != StencilOperation::keep;
}

Status validate_vertex_buffers(const std::vector<VertexBufferLayout>& buffers, const Limits& l) {
    if (buffers.size() > l.max_vertex_buffers)
        return Error{
            fmt::format("{} vertex buffers, above the limit of {}", buffers.size(), l.max_vertex_buffers)};
    // Shared by all the buffers, since locations belong to the vertex shader as a whole: location
    // 0 in buffer 0 and again in buffer 1 is a duplicate.
    std::set<std::uint32_t> locations;
    for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
        const VertexBufferLayout& b = buffers[slot];
        if (b.array_stride > l.max_vertex_buffer_array_stride || b.array_stride % 4 != 0)
            return Error{fmt::format("vertex buffer {}: stride {} must be a multiple of 4 up to {}", slot,
                                     b.array_stride, l.max_vertex_buffer_array_stride)};
        // A stride of 0 makes each vertex read the same element, so there is no stride to stay
        // within and the largest allowed stride serves as the bound.
        const std::uint64_t limit = b.array_stride == 0 ? l.max_vertex_buffer_array_stride : b.array_stride;
        for (const VertexAttribute& a : b.attributes) {
            const std::uint32_t bytes = vertex_format_bytes(a.format);
            if (a.shader_location >= l.max_vertex_attributes)
                return Error{fmt::format("vertex location {} is above the limit of {}", a.shader_location,
                                         l.max_vertex_attributes - 1)};
            if (!locations.insert(a.shader_location).second)
                return Error{fmt::format("vertex location {} comes twice", a.shader_location)};
            // An attribute aligns to its size or to 4 bytes, whichever is smaller. float32x3 at
            // offset 12 passes and at offset 6 fails.
            if (a.offset % std::min<std::uint32_t>(4, bytes) != 0)
                return Error{
                    fmt::format("vertex location {}: offset {} is not aligned", a.shader_location, a.offset)};
            // Testing the offset first keeps the subtraction from wrapping. With a stride of 20,
            // float32x2 at offset 12 just fits, ending at 20, while float32x3 there would end at
            // 24 and is refused.
            if (a.offset > limit || bytes > limit - a.offset)
                return Error{fmt::format("vertex location {}: offset {} + {} bytes runs past the stride {}",
                                         a.shader_location, a.offset, bytes, limit)};
        }
    }
    return {};
}

Status validate_color_targets(const RenderPipelineDesc& desc, const Limits& l) {
    // Without a fragment stage nothing can write colour, so targets must be absent. Such a
    // pipeline still needs a depth-stencil state, which validate_render_pipeline checks.
    if (!desc.has_fragment) {
        if (!desc.targets.empty()) return Error{"colour targets without a fragment stage"};
        return {};
    }
    if (desc.targets.size() > l.max_color_attachments)
        return Error{fmt::format("{} colour targets, above the limit of {}", desc.targets.size(),
                                 l.max_color_attachments)};
    for (std::size_t i = 0; i < desc.targets.size(); ++i) {
        const ColorTargetState& t = desc.targets[i];
        if (!is_color_renderable(t.format))
            return Error{fmt::format("target {}: {} is not a colour format", i, format_name(t.format))};
        if (t.blend && !is_blendable(t.format))
            return Error{fmt::format("target {}: {} can't blend", i, format_name(t.format))};
        if (t.blend) {
            for (const BlendComponent* c : {&t.blend->color, &t.blend->alpha}) {
                // Min and max ignore the blend factors, so any factor other than one would be a
                // setting without effect. Colour and alpha are checked apart, and one of them may
                // use min while the other adds.
                const bool min_max =
                    c->operation == BlendOperation::min || c->operation == BlendOperation::max;
                if (min_max && (c->src_factor != BlendFactor::one || c->dst_factor != BlendFactor::one))
                    return Error{fmt::format("target {}: min and max blending need both factors one", i)};
            }
        }
        // The arguments are this way round because the mask must lie within the four known bits. A
        // mask of none passes and writes nothing.
        if (!has_all(ColorWrite::all, t.write_mask))
            return Error{fmt::format("target {}: write mask {:#x} has bits beyond red, green, blue and alpha",
                                     i, std::uint32_t(t.write_mask))};
    }
    return {};
}

// A render pipeline's description against the device: its parts are of this device, and each of its
// states is one the backends can build. The checks run in this order; the first that fails is reported.
Status validate_render_pipeline(const RenderPipelineDesc& desc, const std::shared_ptr<DeviceCore>& device) {
    const Limits& l = device->limits;
    // A strip index format only means something for strips, where a special index value restarts
    // the strip, so list topologies refuse it below.
    const bool strip = desc.primitive.topology == PrimitiveTopology::triangle_strip ||
                       desc.primitive.topology == PrimitiveTopology::line_strip;
    if (desc.layout == nullptr || !is_of(desc.layout->impl(), device))
        return Error{"no layout of this device"};
    if (desc.vertex_module == nullptr || !is_of(desc.vertex_module->impl(), device))
        return Error{"no vertex shader module of this device"};
    if (desc.fragment_module != nullptr && !is_of(desc.fragment_module->impl(), device))
        return Error{"the fragment shader module is empty or of another device"};
    if (Status s = validate_vertex_buffers(desc.vertex_buffers, l); s.failed()) return s;
    if (desc.primitive.strip_index_format && !strip)
        return Error{"a strip index format needs a strip topology"};
    if (desc.multisample.count != 1 && desc.multisample.count != 4)
        return Error{"sample count must be 1 or 4"};
    if (Status s = validate_color_targets(desc, l); s.failed()) return s;
    if (desc.depth_stencil) {
        const DepthStencilState& ds = *desc.depth_stencil;
        if (!has_depth(ds.format))
            return Error{fmt::format("{} is not a depth format", format_name(ds.format))};
        // Depth-only formats are accepted as long as both stencil faces do nothing; a comparison
        // alone is already too much, as there is no value to compare with.
        if (!has_stencil(ds.format) && (uses_stencil(ds.stencil_front) || uses_stencil(ds.stencil_back)))
            return Error{
                fmt::format("stencil operations on {}, which has no stencil", format_name(ds.format))};
    }
    // A pipeline with no output at all is refused. Depth alone is enough, as for a shadow pass.
    if ((!desc.has_fragment || desc.targets.empty()) && !desc.depth_stencil)
        return Error{"neither colour targets nor depth-stencil"};
    return {};
}

// What the front end keeps of a valid pipeline description for checking draws.
RenderPipelineImpl pipeline_info(const RenderPipelineDesc& desc, const std::shared_ptr<DeviceCore>& device) {
    // Reads the layout and the depth-stencil state without checks, so it must run only on a
    // description that validate_render_pipeline has passed.
    RenderPipelineImpl info;
    info.owner = device;
    info.label = desc.label;
    info.layout = desc.layout->impl();
    for (const VertexBufferLayout& b : desc.vertex_buffers) {
        // The last field grows to the end of the furthest attribute. With float32x3 at 0 and
        // float32x2 at 12 it is 20, even if the stride is 32: the last vertex in a buffer needs
        // only those 20 bytes, not the padding after them.
        RenderPipelineImpl::Slot s{b.array_stride, b.step_mode, 0};
        for (const VertexAttribute& a : b.attributes)
            s.element_bytes =
                std::max<std::uint64_t>(s.element_bytes, a.offset + vertex_format_bytes(a.format));
        info.slots.push_back(s);
    }
    info.strip_index_format = desc.primitive.strip_index_format;
    info.sample_count = desc.multisample.count;
    if (desc.has_fragment)
        for (const ColorTargetState& t : desc.targets) info.color_formats.push_back(t.format);
    // Without a depth-stencil state these fields keep their defaults.
    if (desc.depth_stencil) {
        const DepthStencilState& ds = *desc.depth_stencil;
        info.depth_format = ds.format;
        info.writes_depth = ds.depth_write_enabled;
        // Three things must hold for a stencil write: the format has stencil, the write mask lets
        // a bit through, and one of the faces has an operation other than keep. Front and back are
        // joined, so one writing face is enough.
        info.writes_stencil = has_stencil(ds.format) && ds.stencil_write_mask != 0 &&
                              (writes_stencil(ds.stencil_front) || writes_stencil(ds.stencil_back));
    }
    return info;
}

}  // namespace

Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDesc& desc) {
    auto fail = [&](std::string_view text) { return named_error("render pipeline", desc.label, text); };
    if (!core_) return fail("the device is empty");
    if (Status s = validate_render_pipeline(desc, core_); s.failed()) return fail(s->text);
    // The backend gets the full description to build its state from, and next to it the summary
    // that stays with the pipeline. pipeline_info runs after validation because it relies on it.
    auto made = core_->create_render_pipeline(desc, pipeline_info(desc, core_));
    if (!made) return fail(made.error());
    return RenderPipeline(std::move(made.value()));
}

Result<std::vector<std::uint8_t>> Device::read_texture(const Texture& texture) {
    if (!core_) return Error{"read_texture: the device is empty"};
    if (!is_of(texture.impl(), core_))
        return Error{"read_texture: the texture is empty or of another device"};
    const TextureImpl& t = *texture.impl();
    // Depth and stencil formats have no texel size in texel_bytes and stop here, before the
    // backend has to pick a readback format.
    if (texel_bytes(t.desc.format) == 0) return Error{"read_texture: only colour textures can be read"};
    if (!has_all(t.desc.usage, TextureUsage::copy_src))
        return Error{"read_texture: the texture lacks copy-source usage"};
    if (t.desc.sample_count != 1) return Error{"read_texture: a multisampled texture can't be read"};
    return core_->read_texture(t);
}

// ---------------------------------------------------------------------------------------------------
// Queue

Status Queue::write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!core_) return Error{"write_buffer: the queue is empty"};
    if (!is_of(buffer.impl(), core_)) return Error{"write_buffer: the buffer is empty or of another device"};
    const BufferImpl& b = *buffer.impl();
    if (!has_all(b.usage, BufferUsage::copy_dst))
        return Error{fmt::format("write_buffer: buffer {} lacks copy-destination usage", b.label)};
    // WebGPU copies buffers in 4-byte units. Unlike create_buffer_init this doesn't pad, so the
    // caller must round the data up itself.
    if (offset % 4 != 0 || data.size() % 4 != 0)
        return Error{
            fmt::format("write_buffer: offset {} and size {} must be multiples of 4", offset, data.size())};
    // Written without adding offset and size, so that a huge offset can't wrap round and pass. In
    // a 64-byte buffer, 16 bytes fit at offset 48 but not at 52.
    if (offset > b.size || data.size() > b.size - offset)
        return Error{fmt::format("write_buffer: {} bytes at {} run past buffer {}'s {} bytes", data.size(),
                                 offset, b.label, b.size)};
    // An empty write succeeds without reaching the backend, but only after the checks, so a wrong
    // offset or usage is still reported.
    if (data.empty()) return {};
    return core_->write_buffer(b, offset, data);
}

Status Queue::write_texture(const TexelCopyTexture& destination, std::span<const std::uint8_t> data,
                            const TexelCopyBufferLayout& layout, const Extent3d& size) {
    if (!core_) return Error{"write_texture: the queue is empty"};
    if (destination.texture == nullptr || !is_of(destination.texture->impl(), core_))
        return Error{"write_texture: the texture is empty or of another device"};
    const TextureImpl& t = *destination.texture->impl();
    auto fail = [&](std::string_view text) {
        return Status(Error{fmt::format("write_texture: texture {}: {}", t.desc.label, text)});
    };
    if (!has_all(t.desc.usage, TextureUsage::copy_dst)) return fail("no copy-destination usage");
    // Only a texture that came from a surface needs this. Once it is presented, or its surface is
    // gone, a write could no longer reach the frame it was meant for.
    if (t.surface != nullptr && !t.held_by_surface())
        return fail("the surface texture was already presented");
    const std::uint32_t texel = texel_bytes(t.desc.format);
    if (texel == 0) return fail("only colour textures can be written");
    if (destination.aspect != TextureAspect::all) return fail("a colour texture has only the whole aspect");
    if (t.desc.sample_count != 1) return fail("a multisampled texture can't be written");
    if (destination.mip_level >= t.desc.mip_level_count) return fail("no such mip level");
    // The sides of the chosen level, computed as create_view does it. The level was checked just
    // above, and a side never goes below 1.
    const std::uint32_t mip_w = std::max(1u, t.desc.size.width >> destination.mip_level);
    const std::uint32_t mip_h = std::max(1u, t.desc.size.height >> destination.mip_level);
    const Origin3d& o = destination.origin;
    // Widened to 64 bits because the origin is the caller's number: 4294967295 + 2 would wrap to 1
    // in 32 bits and pass.
    if (o.z != 0 || size.depth_or_array_layers > 1 || std::uint64_t(o.x) + size.width > mip_w ||
        std::uint64_t(o.y) + size.height > mip_h)
        return fail(fmt::format("{} x {} at ({}, {}) runs outside the {} x {} level", size.width, size.height,
                                o.x, o.y, mip_w, mip_h));
    // An empty region is a success. Returning here also keeps the height at 1 or more, which the
    // height - 1 below needs.
    if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return {};
    const std::uint64_t row_bytes = std::uint64_t(size.width) * texel;
    // Zero means tightly packed, and the next checks allow that only for a single row.
    const std::uint64_t bytes_per_row = layout.bytes_per_row == 0 ? row_bytes : layout.bytes_per_row;
    if (bytes_per_row < row_bytes)
        return fail(fmt::format("{} bytes per row, a row needs {}", bytes_per_row, row_bytes));
    if (layout.bytes_per_row == 0 && size.height > 1)
        return fail("bytes per row is needed for more than one row");
    if (layout.rows_per_image != 0 && layout.rows_per_image < size.height)
        return fail("rows per image is below the height");
    // Below 2^32 x 2^32 plus a row: no overflow. The offset is outside input and is checked apart.
    const std::uint64_t span_bytes = bytes_per_row * (size.height - 1) + row_bytes;
    if (layout.offset > data.size() || span_bytes > data.size() - layout.offset) {
        // Only for the message: a sum that would wrap is shown as the largest 64-bit number
        // instead of a small, misleading one.
        const std::uint64_t needed =
            layout.offset > ~std::uint64_t(0) - span_bytes ? ~std::uint64_t(0) : layout.offset + span_bytes;
        return fail(fmt::format("the copy needs {} bytes, the data has {}", needed, data.size()));
    }
    TexelCopyBufferLayout resolved = layout;
    // Backends get the pitch and the row count filled in, never zero. For a single row without a
    // given pitch, the pitch is the row's own size.
    resolved.bytes_per_row = std::uint32_t(bytes_per_row);
    resolved.rows_per_image = size.height;
    return core_->write_texture(t, destination.mip_level, o, data, resolved, size);
}

Status Queue::submit(std::span<CommandBuffer> command_buffers) {
    if (!core_) return Error{"submit: the queue is empty"};
    // The list is built completely before anything is handed over, so one bad command buffer makes
    // the whole submit fail and none of the others run.
    std::vector<CommandBufferImpl*> list;
    list.reserve(command_buffers.size());
    for (CommandBuffer& c : command_buffers) {
        if (!is_of(c.impl(), core_)) return Error{"submit: a command buffer is empty or of another device"};
        // An impl without its commands marks a command buffer that was used up: each one can be
        // submitted once.
        if (!c.impl()->commands)
            return Error{fmt::format("submit: command buffer {} was already submitted", c.impl()->label)};
        // The commands are still there for a buffer named twice within this call, so the check
        // above wouldn't notice it.
        if (std::find(list.begin(), list.end(), c.impl().get()) != list.end())
            return Error{fmt::format("submit: command buffer {} comes twice", c.impl()->label)};
        for (const auto& t : c.impl()->surface_textures) {
            // Asked at submit and not just while recording, because the frame may have been
            // presented in between. Submit must therefore come before present.
            if (!t->held_by_surface())
                return Error{
                    fmt::format("submit: command buffer {} draws into a surface texture already presented",
                                c.impl()->label)};
        }
        list.push_back(c.impl().get());
    }
    return core_->submit(list);
}

Status Queue::submit(CommandBuffer&& command_buffer) {
    // Taken over into a local, so the caller's handle is given up even when the submit fails, and
    // the buffer's handle is released when this returns.
    CommandBuffer one = std::move(command_buffer);
    return submit(std::span<CommandBuffer>(&one, 1));
}

Status Queue::wait_idle() {
    if (!core_) return Error{"wait_idle: the queue is empty"};
    return core_->wait_idle();
}

}  // namespace korvale::gpu
