#pragma once
// The line between the GPU layer's front end and its backends. Never included from outside
// platform/gpu.
//
// The front end (gpu.cpp, commands.cpp) checks every call against the descriptors and limits (the
// larger creations through a `validate_*` function of checks before anything is built); a backend
// only ever sees calls that are valid, with defaults filled in. Each backend
// derives its objects from the `*Impl` records below, which carry what the front end checks against.
// Objects hold shared pointers to what they depend on (a view its texture, a bind group its
// resources), so a backend can release its handles in the destructors without tracking order.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"

namespace korvale::gpu::detail {

// Anything a submission may have to keep alive.
struct Object : std::enable_shared_from_this<Object> {
    virtual ~Object() = default;
};

struct DeviceCore;
struct SurfaceCore;

// Whether an object was made by `device`. Objects name their device by a weak reference compared by
// identity, never by address: a handle whose device is gone never matches a device made later in the
// same memory.
template <class T>
bool is_of(const std::shared_ptr<T>& impl, const std::shared_ptr<DeviceCore>& device) {
    return impl && device && !impl->owner.owner_before(device) && !device.owner_before(impl->owner);
}
using Keep = std::vector<std::shared_ptr<const Object>>;

struct BufferImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::uint64_t size = 0;
    BufferUsage usage = BufferUsage::none;
};

struct TextureViewImpl;

struct TextureImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    TextureDesc desc;
    const SurfaceCore* surface = nullptr;           // set for a surface's texture
    std::weak_ptr<const SurfaceCore> surface_life;  // the same surface, to tell when it is gone
    // For a surface's texture: whether the surface still lives and holds it (acquired, not presented).
    bool held_by_surface() const;
    // `view` has every field filled in except the backend's own.
    virtual Result<std::shared_ptr<TextureViewImpl>> create_view(const TextureViewImpl& view) const = 0;
};

struct TextureViewImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::shared_ptr<const TextureImpl> texture;
    std::string label;
    TextureFormat format = TextureFormat::undefined;
    TextureAspect aspect = TextureAspect::all;
    std::uint32_t base_mip_level = 0;
    std::uint32_t mip_level_count = 1;
    std::uint32_t width = 1;  // of the view's first mip level
    std::uint32_t height = 1;
};

struct SamplerImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    SamplerDesc desc;
};

struct BindGroupLayoutImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
    std::uint32_t dynamic_count = 0;            // dynamic-offset buffer entries
    bool same_entries(const BindGroupLayoutImpl& other) const;
};

// What a bind group binds, entry by entry in the layout's binding order.
struct BoundResource {
    const BindGroupLayoutEntry* layout = nullptr;  // points into the layout's entries
    std::shared_ptr<const BufferImpl> buffer;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // resolved, never whole_size
    std::shared_ptr<const SamplerImpl> sampler;
    std::shared_ptr<const TextureViewImpl> view;
};

struct BindGroupImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::shared_ptr<const BindGroupLayoutImpl> layout;
    std::vector<BoundResource> resources;
    // For checking dynamic offsets: per dynamic entry in binding order, the room after the bound
    // range (buffer size - offset - size).
    std::vector<std::uint64_t> dynamic_room;
};

struct PipelineLayoutImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::vector<std::shared_ptr<const BindGroupLayoutImpl>> groups;
};

struct ShaderModuleImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::string glsl;
};

struct RenderPipelineImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::shared_ptr<const PipelineLayoutImpl> layout;
    // Per vertex buffer slot: stride, step mode and the bytes one element needs (the end of its
    // furthest attribute), for checking draw ranges.
    struct Slot {
        std::uint64_t stride = 0;
        VertexStepMode step = VertexStepMode::vertex;
        std::uint64_t element_bytes = 0;
    };
    std::vector<Slot> slots;
    std::vector<TextureFormat> color_formats;
    TextureFormat depth_format = TextureFormat::undefined;
    bool writes_depth = false;
    bool writes_stencil = false;
    std::uint32_t sample_count = 1;
    std::optional<IndexFormat> strip_index_format;
};

// A render pass as the backend records it: views resolved, operations filled in.
struct PassColor {
    std::shared_ptr<const TextureViewImpl> view;
    LoadOp load_op = LoadOp::clear;
    StoreOp store_op = StoreOp::store;
    Color clear_value;
};
struct PassDepthStencil {
    std::shared_ptr<const TextureViewImpl> view;
    bool depth_read_only = true;
    LoadOp depth_load = LoadOp::load;
    StoreOp depth_store = StoreOp::store;
    float depth_clear = 0.0f;
    bool stencil_read_only = true;
    LoadOp stencil_load = LoadOp::load;
    StoreOp stencil_store = StoreOp::store;
    std::uint32_t stencil_clear = 0;
};
struct PassDesc {
    std::string label;
    std::vector<PassColor> colors;
    std::optional<PassDepthStencil> depth_stencil;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One backend command list being recorded. Calls arrive only when valid.
class BackendEncoder {
public:
    virtual ~BackendEncoder() = default;
    virtual void begin_render_pass(const PassDesc& pass) = 0;
    virtual void end_render_pass() = 0;
    virtual void set_pipeline(const RenderPipelineImpl& pipeline) = 0;
    virtual void set_bind_group(std::uint32_t index, const BindGroupImpl& group,
                                std::span<const std::uint32_t> dynamic_offsets) = 0;
    virtual void set_vertex_buffer(std::uint32_t slot, const BufferImpl& buffer, std::uint64_t offset) = 0;
    virtual void set_index_buffer(const BufferImpl& buffer, IndexFormat format, std::uint64_t offset) = 0;
    virtual void set_viewport(float x, float y, float width, float height, float min_depth,
                              float max_depth) = 0;
    virtual void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) = 0;
    virtual void set_stencil_reference(std::uint32_t reference) = 0;
    virtual void set_blend_constant(const Color& color) = 0;
    virtual void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) = 0;
    virtual void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                              std::uint32_t first_index, std::int32_t base_vertex,
                              std::uint32_t first_instance) = 0;
    virtual void copy_buffer_to_buffer(const BufferImpl& source, std::uint64_t source_offset,
                                       const BufferImpl& destination, std::uint64_t destination_offset,
                                       std::uint64_t size) = 0;
    // Closes the list; an error is the driver's.
    virtual Status finish() = 0;
};

struct CommandBufferImpl : Object {
    std::weak_ptr<const DeviceCore> owner;  // see `is_of`
    std::string label;
    std::unique_ptr<BackendEncoder> commands;  // null once submitted
    Keep keep;                                 // everything the commands use
    std::vector<std::shared_ptr<const TextureImpl>> surface_textures;
};

// Front-end recording state of one encoder and its open pass.
struct EncoderState {
    std::shared_ptr<DeviceCore> device;
    std::string label;
    std::unique_ptr<BackendEncoder> commands;
    std::optional<Error> error;
    Keep keep;
    std::vector<std::shared_ptr<const TextureImpl>> surface_textures;
    bool finished = false;

    // The open pass, if any.
    bool in_pass = false;
    std::string pass_label;
    std::uint32_t pass_width = 0;
    std::uint32_t pass_height = 0;
    std::vector<TextureFormat> pass_color_formats;
    TextureFormat pass_depth_format = TextureFormat::undefined;
    bool pass_depth_read_only = true;
    bool pass_stencil_read_only = true;
    std::uint32_t pass_sample_count = 1;
    const RenderPipelineImpl* pipeline = nullptr;
    std::array<const BindGroupImpl*, 4> groups{};
    struct VertexBinding {
        const BufferImpl* buffer = nullptr;
        std::uint64_t size = 0;
    };
    std::array<VertexBinding, 8> vertex_buffers{};
    const BufferImpl* index_buffer = nullptr;
    IndexFormat index_format = IndexFormat::uint32;
    std::uint64_t index_size = 0;

    // Keeps the first error only: later commands are ignored once one failed.
    void fail(std::string text);
};

// One open device and its queue.
struct AdapterCore;

struct DeviceCore : std::enable_shared_from_this<DeviceCore> {
    virtual ~DeviceCore() = default;
    Limits limits;
    std::string label;
    std::shared_ptr<AdapterCore> adapter;

    virtual Result<std::shared_ptr<BufferImpl>> create_buffer(const BufferDesc& desc) = 0;
    // A buffer holding `bytes`, which cover it whole (`desc.size` is their size): a back end may leave
    // out clearing it first and may write them straight into its memory.
    virtual Result<std::shared_ptr<BufferImpl>> create_buffer_with(const BufferDesc& desc,
                                                                   std::span<const std::uint8_t> bytes) {
        auto made = create_buffer(desc);
        if (!made) return made;
        if (Status s = write_buffer(*made.value(), 0, bytes); s.failed()) return Error{s->text};
        return made;
    }
    virtual Result<std::shared_ptr<TextureImpl>> create_texture(const TextureDesc& desc) = 0;
    virtual Result<std::shared_ptr<SamplerImpl>> create_sampler(const SamplerDesc& desc) = 0;
    virtual Result<std::shared_ptr<BindGroupLayoutImpl>> create_bind_group_layout(
        const BindGroupLayoutImpl& layout) = 0;
    virtual Result<std::shared_ptr<BindGroupImpl>> create_bind_group(const BindGroupImpl& group) = 0;
    virtual Result<std::shared_ptr<PipelineLayoutImpl>> create_pipeline_layout(
        const PipelineLayoutImpl& layout) = 0;
    virtual Result<std::shared_ptr<ShaderModuleImpl>> create_shader_module(const ShaderModuleDesc& desc) = 0;
    // `info` has the front end's records filled in; `desc` is valid.
    virtual Result<std::shared_ptr<RenderPipelineImpl>> create_render_pipeline(
        const RenderPipelineDesc& desc, const RenderPipelineImpl& info) = 0;
    virtual Result<std::unique_ptr<BackendEncoder>> create_encoder(const std::string& label) = 0;

    virtual Status write_buffer(const BufferImpl& buffer, std::uint64_t offset,
                                std::span<const std::uint8_t> data) = 0;
    virtual Status write_texture(const TextureImpl& texture, std::uint32_t mip_level, const Origin3d& origin,
                                 std::span<const std::uint8_t> data, const TexelCopyBufferLayout& layout,
                                 const Extent3d& size) = 0;
    virtual Status submit(std::span<CommandBufferImpl* const> command_buffers) = 0;
    virtual Status wait_idle() = 0;
    virtual Result<std::vector<std::uint8_t>> read_texture(const TextureImpl& texture) = 0;
};

struct AdapterCore {
    virtual ~AdapterCore() = default;
    AdapterInfo info;
    Limits limits;
    virtual Result<std::shared_ptr<DeviceCore>> request_device(const DeviceDesc& desc) = 0;
};

struct SurfaceCore : std::enable_shared_from_this<SurfaceCore> {
    virtual ~SurfaceCore() = default;
    virtual Result<SurfaceCapabilities> capabilities(const AdapterCore& adapter) const = 0;
    // `config` is valid against the capabilities, its automatic modes resolved.
    virtual Status configure(DeviceCore& device, const SurfaceConfiguration& config) = 0;
    virtual Result<SurfaceTexture> acquire() = 0;
    virtual Status present() = 0;
    // Whether the texture was acquired from this surface and not yet presented.
    virtual bool holds(const TextureImpl& texture) const = 0;
};

struct InstanceCore {
    virtual ~InstanceCore() = default;
    Backend backend = Backend::vulkan;
    virtual Result<std::shared_ptr<SurfaceCore>> create_surface(void* native_window) = 0;
    // Adapters that can present to `surface` when it is set, best first for the preference.
    virtual std::vector<std::shared_ptr<AdapterCore>> adapters(const RequestAdapterOptions& options,
                                                               const SurfaceCore* surface) = 0;
};

// Backends.
Result<std::shared_ptr<InstanceCore>> create_vulkan_instance(const InstanceDesc& desc);
// OpenGL 4.5 core; the context lives on a hidden window of the instance's own.
Result<std::shared_ptr<InstanceCore>> create_gl_instance(const InstanceDesc& desc);

// GLSL 450 to SPIR-V for one entry point of a module's text (see gpu.h on entry points). Errors are
// the compiler's own text.
Result<std::vector<std::uint32_t>> compile_glsl(const std::string& text, ShaderStage stage,
                                                const std::string& entry);

// Checks a compiled stage against the pipeline it goes into, as the driver would rely on: every
// group and binding the stage uses is in `layout` and visible to the stage, and (vertex stage) every
// input location it declares is fed by one of `vertex_buffers`' attributes. Errors name the group,
// binding or location.
Status check_shader_interface(std::span<const std::uint32_t> spirv, ShaderStage stage,
                              const PipelineLayoutImpl& layout,
                              const std::vector<VertexBufferLayout>& vertex_buffers);

// The stages a valid pipeline descriptor names, vertex first; a missing fragment module is the
// vertex module.
struct PipelineStage {
    ShaderStage stage = ShaderStage::vertex;
    const ShaderModuleImpl* module = nullptr;
    const std::string* entry = nullptr;
    // "shader {label}: {entry}: {text}".
    std::string error(std::string_view text) const;
};
std::vector<PipelineStage> pipeline_stages(const RenderPipelineDesc& desc);
// One stage compiled and checked against its pipeline; errors name the shader and entry.
Result<std::vector<std::uint32_t>> compile_pipeline_stage(const PipelineStage& stage, const RenderPipelineDesc& desc,
                                                          const PipelineLayoutImpl& layout);

// Helpers shared by the front end and the backends.
std::uint32_t index_bytes(IndexFormat format);
// The same format with or without sRGB encoding.
TextureFormat srgb_twin(TextureFormat format);

}  // namespace korvale::gpu::detail
