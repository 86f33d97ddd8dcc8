#pragma once
// The GPU layer: a small WebGPU-style API over one graphics interface.
//
// Contents: [flags and enums] [limits] [descriptors] [resource handles] [commands] [device, queue]
// [surface] [adapter, instance].
//
// Rules:
// - An `Instance` is limited to one graphics interface (`Backend`). This build has the Vulkan and the
//   OpenGL 4.5 core backends; an instance of "Dx12" fails to start and says the backend is not part of
//   the build (off Windows: that it is only available on Windows). An OpenGL instance owns one context,
//   made on a hidden window of its own; its surfaces need windows made for OpenGL. Callers never see which backend
//   does the work: every object below is the same type for every backend.
// - Every GPU object is a move-only RAII handle. Dropping a handle releases the caller's hold; the
//   object itself lives on while something still uses it (a view keeps its texture, a bind group keeps
//   what it binds, submitted work keeps everything it touches until the GPU has finished with it).
// - Descriptors are plain structs whose zero or empty fields mean "the default". Handles inside a
//   descriptor are borrowed for the call only.
// - Misuse is an error value with a short text, never undefined behaviour. Creation calls return it
//   at once; commands recorded into an encoder make the encoder's first error sticky, and `finish`
//   returns it (a pass's later commands are then ignored).
// - All calls are made on one thread (the main thread).
// - Shader modules are GLSL 450 texts, compiled to SPIR-V when a pipeline names an entry point. One
//   text may hold several entry points: each is compiled with `KORVALE_VERTEX` or `KORVALE_FRAGMENT`
//   defined for its stage, `KORVALE_ENTRY_<name>` defined, and `<name>` defined as `main`, so the text
//   guards each entry's interface with #ifdef and names its functions freely. Group g's binding b is
//   `layout(set = g, binding = b)`; uniform blocks use std140; a texture binding is a `texture2D` and
//   a sampler binding a `sampler`, joined in the shader as `sampler2D(t, s)` (texel loads without a
//   sampler need GL_EXT_samplerless_texture_functions). Clip space is WebGPU's:
//   y up, depth 0 to 1, and texture and framebuffer coordinates start at the top left.
//
// Layout rules that differ from WebGPU: none a caller can observe, except that depth-stencil formats
// resolve to what the driver offers (depth24plus_stencil8 may be 32-bit float depth).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace korvale::gpu {

// ---------------------------------------------------------------------------------------------------
// [flags and enums]

enum class Backend : std::uint8_t { vulkan, dx12, gl };
// "Vulkan", "Dx12", "Gl".
std::string_view backend_name(Backend backend);

enum class DeviceType : std::uint8_t { discrete_gpu, integrated_gpu, virtual_gpu, cpu, other };
std::string_view device_type_name(DeviceType type);

enum class PowerPreference : std::uint8_t { none, low_power, high_performance };

enum class TextureFormat : std::uint8_t {
    undefined,
    r8unorm,
    rg8unorm,
    rgba8unorm,
    rgba8unorm_srgb,
    bgra8unorm,
    bgra8unorm_srgb,
    rgb10a2unorm,
    rgba16float,
    r32float,
    depth16unorm,
    depth24plus,
    depth24plus_stencil8,
    depth32float,
};
// WebGPU spelling: "rgba8unorm-srgb", "depth24plus-stencil8".
std::string_view format_name(TextureFormat format);
bool is_srgb(TextureFormat format);
bool has_depth(TextureFormat format);
bool has_stencil(TextureFormat format);
// Bytes of one texel of a colour format; 0 for depth and stencil formats.
std::uint32_t texel_bytes(TextureFormat format);

// Bit sets. Values follow WebGPU.
enum class BufferUsage : std::uint32_t {
    none = 0,
    copy_src = 0x4,
    copy_dst = 0x8,
    index = 0x10,
    vertex = 0x20,
    uniform = 0x40,
    storage = 0x80,
};
enum class TextureUsage : std::uint32_t {
    none = 0,
    copy_src = 0x1,
    copy_dst = 0x2,
    texture_binding = 0x4,
    render_attachment = 0x10,
};
enum class ShaderStage : std::uint32_t { none = 0, vertex = 0x1, fragment = 0x2 };
enum class ColorWrite : std::uint32_t {
    none = 0,
    red = 0x1,
    green = 0x2,
    blue = 0x4,
    alpha = 0x8,
    all = 0xF
};

// The four flag sets combine with | and &; `has_all` asks whether every bit of `bits` is set.
template <class T>
concept FlagSet = std::is_same_v<T, BufferUsage> || std::is_same_v<T, TextureUsage> ||
    std::is_same_v<T, ShaderStage> || std::is_same_v<T, ColorWrite>;
template <FlagSet T>
constexpr T operator|(T a, T b) {
    return T(std::uint32_t(a) | std::uint32_t(b));
}
template <FlagSet T>
constexpr T operator&(T a, T b) {
    return T(std::uint32_t(a) & std::uint32_t(b));
}
template <FlagSet T>
constexpr bool has_all(T set, T bits) {
    return (std::uint32_t(set) & std::uint32_t(bits)) == std::uint32_t(bits);
}
template <FlagSet T>
constexpr bool has_any(T set, T bits) {
    return (std::uint32_t(set) & std::uint32_t(bits)) != 0;
}

enum class TextureDimension : std::uint8_t { d2 };
enum class TextureAspect : std::uint8_t { all, depth_only, stencil_only };
enum class AddressMode : std::uint8_t { clamp_to_edge, repeat, mirror_repeat };
enum class FilterMode : std::uint8_t { nearest, linear };
enum class CompareFunction : std::uint8_t {
    undefined,  // in a sampler: no comparison; in a depth or stencil state: always
    never,
    less,
    equal,
    less_equal,
    greater,
    not_equal,
    greater_equal,
    always,
};
enum class StencilOperation : std::uint8_t {
    keep,
    zero,
    replace,
    invert,
    increment_clamp,
    decrement_clamp,
    increment_wrap,
    decrement_wrap,
};
enum class BlendFactor : std::uint8_t {
    zero,
    one,
    src,
    one_minus_src,
    src_alpha,
    one_minus_src_alpha,
    dst,
    one_minus_dst,
    dst_alpha,
    one_minus_dst_alpha,
    src_alpha_saturated,
    constant,
    one_minus_constant,
};
// min and max ignore the factors, which must then be `one` (as in WebGPU).
enum class BlendOperation : std::uint8_t { add, subtract, reverse_subtract, min, max };
enum class PrimitiveTopology : std::uint8_t {
    triangle_list,
    triangle_strip,
    line_list,
    line_strip,
    point_list
};
enum class FrontFace : std::uint8_t { ccw, cw };
enum class CullMode : std::uint8_t { none, front, back };
enum class IndexFormat : std::uint8_t { uint16, uint32 };
enum class VertexStepMode : std::uint8_t { vertex, instance };
enum class VertexFormat : std::uint8_t {
    float32,
    float32x2,
    float32x3,
    float32x4,
    uint32,
    uint32x2,
    uint32x4,
    sint32,
    unorm8x4,
    uint8x4,
};
std::uint32_t vertex_format_bytes(VertexFormat format);

enum class LoadOp : std::uint8_t { clear, load };
enum class StoreOp : std::uint8_t { store, discard };

enum class PresentMode : std::uint8_t {
    fifo,  // vertical sync; always supported
    fifo_relaxed,
    immediate,
    mailbox,
    auto_vsync,     // fifo_relaxed where supported, else fifo
    auto_no_vsync,  // immediate where supported, else mailbox, else fifo
};
enum class CompositeAlphaMode : std::uint8_t { auto_pick, opaque, premultiplied, postmultiplied, inherit };

// Use the rest of the buffer from the offset on.
inline constexpr std::uint64_t whole_size = ~std::uint64_t(0);

// ---------------------------------------------------------------------------------------------------
// [limits]

// The WebGPU default limits; a device enforces the ones it was opened with.
struct Limits {
    std::uint32_t max_texture_dimension_1d = 8192;
    std::uint32_t max_texture_dimension_2d = 8192;
    std::uint32_t max_texture_dimension_3d = 2048;
    std::uint32_t max_texture_array_layers = 256;
    std::uint32_t max_bind_groups = 4;
    std::uint32_t max_bindings_per_bind_group = 1000;
    std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
    std::uint32_t max_sampled_textures_per_shader_stage = 16;
    std::uint32_t max_samplers_per_shader_stage = 16;
    std::uint32_t max_storage_buffers_per_shader_stage = 8;
    std::uint32_t max_storage_textures_per_shader_stage = 4;
    std::uint32_t max_uniform_buffers_per_shader_stage = 12;
    std::uint64_t max_uniform_buffer_binding_size = 64 << 10;
    std::uint64_t max_storage_buffer_binding_size = 128 << 20;
    std::uint32_t min_uniform_buffer_offset_alignment = 256;
    std::uint32_t min_storage_buffer_offset_alignment = 256;
    std::uint32_t max_vertex_buffers = 8;
    std::uint64_t max_buffer_size = 256 << 20;
    std::uint32_t max_vertex_attributes = 16;
    std::uint32_t max_vertex_buffer_array_stride = 2048;
    std::uint32_t max_inter_stage_shader_components = 60;
    std::uint32_t max_color_attachments = 8;
    std::uint32_t max_color_attachment_bytes_per_sample = 32;
    std::uint32_t max_push_constant_size = 0;
    std::uint32_t min_subgroup_size = 0;
    std::uint32_t max_subgroup_size = 0;
    std::uint32_t max_non_sampler_bindings = 1'000'000;
};

// ---------------------------------------------------------------------------------------------------
// [resource handles]
//
// Each handle is empty when default-made or moved from; `is_valid` tells. Passing an empty handle to
// a call is misuse and gives an error.

namespace detail {
struct DeviceCore;
struct BufferImpl;
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
struct ShaderModuleImpl;
struct RenderPipelineImpl;
struct EncoderState;
struct CommandBufferImpl;
struct SurfaceCore;
struct AdapterCore;
struct InstanceCore;
}  // namespace detail

// The one handle type of every GPU object: move-only, and empty by default or after a move.
//
// Why a shared reference and not an id into a pool (the usual form of GPU handles): the caller's
// handle is only one of an object's holders. A view keeps its texture, a bind group what it binds, a
// pipeline its layout, and submitted work everything it touches until the GPU has finished with it,
// so dropping a handle right after `submit` is safe and needs no deferred-release list on the
// caller's side. A handle is still never shared between callers (no copies); a handle of another
// device or of a device that is gone is refused, not followed.
template <class Impl>
class Handle {
public:
    Handle() = default;
    explicit Handle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool is_valid() const { return impl_ != nullptr; }
    // For the layer's own code.
    const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_{};
};

class Buffer : public Handle<detail::BufferImpl> {
public:
    using Handle::Handle;
    std::uint64_t size() const;
    BufferUsage usage() const;
    // A second handle on the same buffer: the buffer lives while either does.
    Buffer shared() const { return Buffer(impl()); }
};

class TextureView : public Handle<detail::TextureViewImpl> {
public:
    using Handle::Handle;
    TextureFormat format() const;
};

struct TextureViewDesc {
    std::string label{};
    TextureFormat format = TextureFormat::undefined;  // undefined: the texture's format
    TextureAspect aspect = TextureAspect::all;
    std::uint32_t base_mip_level = 0;
    std::uint32_t mip_level_count = 0;  // 0: the rest
};

class Texture : public Handle<detail::TextureImpl> {
public:
    using Handle::Handle;
    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t mip_level_count() const;
    TextureFormat format() const;
    TextureUsage usage() const;
    Result<TextureView> create_view(const TextureViewDesc& desc = {}) const;
};

class Sampler : public Handle<detail::SamplerImpl> {
public:
    using Handle::Handle;
};
class BindGroupLayout : public Handle<detail::BindGroupLayoutImpl> {
public:
    using Handle::Handle;
};
class BindGroup : public Handle<detail::BindGroupImpl> {
public:
    using Handle::Handle;
};
class PipelineLayout : public Handle<detail::PipelineLayoutImpl> {
public:
    using Handle::Handle;
};
class ShaderModule : public Handle<detail::ShaderModuleImpl> {
public:
    using Handle::Handle;
};
class RenderPipeline : public Handle<detail::RenderPipelineImpl> {
public:
    using Handle::Handle;
};
class CommandBuffer : public Handle<detail::CommandBufferImpl> {
public:
    using Handle::Handle;
};

// ---------------------------------------------------------------------------------------------------
// [descriptors]

struct BufferDesc {
    std::string label{};
    std::uint64_t size = 0;  // bytes; a multiple of 4
    BufferUsage usage = BufferUsage::none;
};

struct Extent3d {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth_or_array_layers = 1;
};
struct Origin3d {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};

struct TextureDesc {
    std::string label{};
    Extent3d size{};
    std::uint32_t mip_level_count = 1;
    std::uint32_t sample_count = 1;
    TextureDimension dimension = TextureDimension::d2;
    TextureFormat format = TextureFormat::undefined;
    TextureUsage usage = TextureUsage::none;
    std::vector<TextureFormat> view_formats{};  // only the format itself or its sRGB twin
};

struct SamplerDesc {
    std::string label{};
    AddressMode address_mode_u = AddressMode::clamp_to_edge;
    AddressMode address_mode_v = AddressMode::clamp_to_edge;
    AddressMode address_mode_w = AddressMode::clamp_to_edge;
    FilterMode mag_filter = FilterMode::nearest;
    FilterMode min_filter = FilterMode::nearest;
    FilterMode mipmap_filter = FilterMode::nearest;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    CompareFunction compare = CompareFunction::undefined;  // undefined: not a comparison sampler
    std::uint16_t max_anisotropy = 1;
};

enum class BufferBindingType : std::uint8_t { uniform, storage, read_only_storage };
enum class SamplerBindingType : std::uint8_t { filtering, non_filtering, comparison };
enum class TextureSampleType : std::uint8_t { float_filterable, float_unfilterable, depth, sint, uint };

struct BufferBindingLayout {
    BufferBindingType type = BufferBindingType::uniform;
    bool has_dynamic_offset = false;
    std::uint64_t min_binding_size = 0;  // 0: any size
};
struct SamplerBindingLayout {
    SamplerBindingType type = SamplerBindingType::filtering;
};
struct TextureBindingLayout {
    TextureSampleType sample_type = TextureSampleType::float_filterable;
    bool multisampled = false;
};

// Exactly one of buffer, sampler and texture is set.
struct BindGroupLayoutEntry {
    std::uint32_t binding = 0;
    ShaderStage visibility = ShaderStage::none;
    std::optional<BufferBindingLayout> buffer{};
    std::optional<SamplerBindingLayout> sampler{};
    std::optional<TextureBindingLayout> texture{};
};
struct BindGroupLayoutDesc {
    std::string label{};
    std::vector<BindGroupLayoutEntry> entries{};
};

// Exactly one of buffer, sampler and texture_view is set; all borrowed for the call.
struct BindGroupEntry {
    std::uint32_t binding = 0;
    const Buffer* buffer = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = whole_size;
    const Sampler* sampler = nullptr;
    const TextureView* texture_view = nullptr;
};
struct BindGroupDesc {
    std::string label{};
    const BindGroupLayout* layout = nullptr;
    std::vector<BindGroupEntry> entries{};
};

struct PipelineLayoutDesc {
    std::string label{};
    std::vector<const BindGroupLayout*> bind_group_layouts{};  // in group order
};

struct ShaderModuleDesc {
    std::string label{};
    std::string glsl{};  // GLSL 450 text; see the header comment for entry points
};

struct VertexAttribute {
    VertexFormat format = VertexFormat::float32;
    std::uint64_t offset = 0;
    std::uint32_t shader_location = 0;
};
struct VertexBufferLayout {
    std::uint64_t array_stride = 0;
    VertexStepMode step_mode = VertexStepMode::vertex;
    std::vector<VertexAttribute> attributes{};
};

struct BlendComponent {
    BlendOperation operation = BlendOperation::add;
    BlendFactor src_factor = BlendFactor::one;
    BlendFactor dst_factor = BlendFactor::zero;
};
struct BlendState {
    BlendComponent color{};
    BlendComponent alpha{};
};
struct ColorTargetState {
    TextureFormat format = TextureFormat::undefined;
    std::optional<BlendState> blend{};  // none: no blending
    ColorWrite write_mask = ColorWrite::all;
};

struct StencilFaceState {
    CompareFunction compare = CompareFunction::always;
    StencilOperation fail_op = StencilOperation::keep;
    StencilOperation depth_fail_op = StencilOperation::keep;
    StencilOperation pass_op = StencilOperation::keep;
};
struct DepthStencilState {
    TextureFormat format = TextureFormat::undefined;
    bool depth_write_enabled = false;
    CompareFunction depth_compare = CompareFunction::always;
    StencilFaceState stencil_front{};
    StencilFaceState stencil_back{};
    std::uint32_t stencil_read_mask = 0xFFFFFFFF;
    std::uint32_t stencil_write_mask = 0xFFFFFFFF;
    std::int32_t depth_bias = 0;
    float depth_bias_slope_scale = 0.0f;
    float depth_bias_clamp = 0.0f;
};

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::triangle_list;
    std::optional<IndexFormat> strip_index_format{};
    FrontFace front_face = FrontFace::ccw;
    CullMode cull_mode = CullMode::none;
};
struct MultisampleState {
    std::uint32_t count = 1;
    std::uint32_t mask = 0xFFFFFFFF;
    bool alpha_to_coverage_enabled = false;
};

struct RenderPipelineDesc {
    std::string label{};
    const PipelineLayout* layout = nullptr;
    const ShaderModule* vertex_module = nullptr;
    std::string vertex_entry = "vs_main";
    std::vector<VertexBufferLayout> vertex_buffers{};
    PrimitiveState primitive{};
    std::optional<DepthStencilState> depth_stencil{};
    MultisampleState multisample{};
    const ShaderModule* fragment_module = nullptr;  // none: the vertex module; both none: no fragment stage
    std::string fragment_entry = "fs_main";
    std::vector<ColorTargetState> targets{};  // empty with no fragment stage
    bool has_fragment = true;
};

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
};

struct RenderPassColorAttachment {
    const TextureView* view = nullptr;
    LoadOp load_op = LoadOp::clear;
    StoreOp store_op = StoreOp::store;
    Color clear_value{};
};
template <class T>
struct Operations {
    LoadOp load_op = LoadOp::clear;
    StoreOp store_op = StoreOp::store;
    T clear_value{};
};
// A missing aspect's operations mean that aspect is read-only in the pass: loaded, kept, and no
// pipeline of the pass may write it.
struct RenderPassDepthStencilAttachment {
    const TextureView* view = nullptr;
    std::optional<Operations<float>> depth_ops{};
    std::optional<Operations<std::uint32_t>> stencil_ops{};
};
struct RenderPassDesc {
    std::string label{};
    std::vector<RenderPassColorAttachment> color_attachments{};
    std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment{};
};

struct CommandEncoderDesc {
    std::string label{};
};

// ---------------------------------------------------------------------------------------------------
// [commands]

// One render pass being recorded. Commands are checked when made; the first misuse becomes the
// encoder's error and the rest of the pass is ignored. The pass ends at `end` or when dropped.
class RenderPass {
public:
    RenderPass() = default;
    RenderPass(RenderPass&& other) noexcept;
    RenderPass& operator=(RenderPass&& other) noexcept;
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;
    ~RenderPass();

    void set_pipeline(const RenderPipeline& pipeline);
    // One offset per dynamic binding of the group's layout, in binding order; each a multiple of
    // the offset alignment, and the bound range must stay inside the buffer.
    void set_bind_group(std::uint32_t index, const BindGroup& group,
                        std::span<const std::uint32_t> dynamic_offsets = {});
    void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0,
                           std::uint64_t size = whole_size);
    void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0,
                          std::uint64_t size = whole_size);
    // Pixels of the attachments; the rectangle must lie inside them, depths inside [0, 1].
    void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
    void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    void set_stencil_reference(std::uint32_t reference);
    void set_blend_constant(const Color& color);
    void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
              std::uint32_t first_instance = 0);
    void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1,
                      std::uint32_t first_index = 0, std::int32_t base_vertex = 0,
                      std::uint32_t first_instance = 0);
    void end();

    bool is_open() const { return state_ != nullptr; }

private:
    friend class CommandEncoder;
    explicit RenderPass(std::shared_ptr<detail::EncoderState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::EncoderState> state_{};
};

class CommandEncoder {
public:
    CommandEncoder() = default;
    CommandEncoder(CommandEncoder&&) noexcept = default;
    CommandEncoder& operator=(CommandEncoder&&) noexcept = default;
    CommandEncoder(const CommandEncoder&) = delete;
    CommandEncoder& operator=(const CommandEncoder&) = delete;
    ~CommandEncoder();

    bool is_valid() const { return state_ != nullptr; }

    // At most one pass is open at a time. An invalid descriptor gives a pass that records nothing and
    // the error is returned by `finish`.
    RenderPass begin_render_pass(const RenderPassDesc& desc);
    void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                               std::uint64_t destination_offset, std::uint64_t size);
    // The recorded commands, or the first misuse recorded into this encoder. The encoder is spent.
    Result<CommandBuffer> finish();

private:
    friend class Device;
    explicit CommandEncoder(std::shared_ptr<detail::EncoderState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::EncoderState> state_{};
};

// ---------------------------------------------------------------------------------------------------
// [device, queue]

struct TexelCopyTexture {
    const Texture* texture = nullptr;
    std::uint32_t mip_level = 0;
    Origin3d origin{};
    TextureAspect aspect = TextureAspect::all;
};
struct TexelCopyBufferLayout {
    std::uint64_t offset = 0;
    std::uint32_t bytes_per_row = 0;   // at least width x texel bytes; may be 0 for a single row
    std::uint32_t rows_per_image = 0;  // 0: height
};

// Writes and submissions happen in call order: a write takes effect before the next submission.
class Queue {
public:
    Queue() = default;
    Queue(Queue&&) noexcept = default;
    Queue& operator=(Queue&&) noexcept = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    bool is_valid() const { return core_ != nullptr; }

    Status write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> data);
    Status write_texture(const TexelCopyTexture& destination, std::span<const std::uint8_t> data,
                         const TexelCopyBufferLayout& layout, const Extent3d& size);
    // Spends the command buffers (they may not be submitted twice).
    Status submit(std::span<CommandBuffer> command_buffers);
    Status submit(CommandBuffer&& command_buffer);
    // Blocks until the GPU has finished everything submitted so far.
    Status wait_idle();

private:
    friend class Device;
    explicit Queue(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::DeviceCore> core_{};
};

class Device {
public:
    Device() = default;
    Device(Device&&) noexcept = default;
    Device& operator=(Device&&) noexcept = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    bool is_valid() const { return core_ != nullptr; }
    const Limits& limits() const;
    // The device's queue; every call hands out a handle to the same queue.
    Queue queue() const;

    Result<Buffer> create_buffer(const BufferDesc& desc);
    // A buffer holding `contents` (its size rounded up to 4 bytes), ready before the next submission.
    Result<Buffer> create_buffer_init(const BufferDesc& desc, std::span<const std::uint8_t> contents);
    Result<Texture> create_texture(const TextureDesc& desc);
    Result<Sampler> create_sampler(const SamplerDesc& desc = {});
    Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDesc& desc);
    Result<BindGroup> create_bind_group(const BindGroupDesc& desc);
    Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDesc& desc);
    // Keeps the text; compile errors surface when a pipeline names an entry point, as
    // "shader {label}: {entry}: {compiler's text}".
    Result<ShaderModule> create_shader_module(const ShaderModuleDesc& desc);
    Result<RenderPipeline> create_render_pipeline(const RenderPipelineDesc& desc);
    CommandEncoder create_command_encoder(const CommandEncoderDesc& desc = {});

    // Copies a colour texture's mip level 0 back to memory: rows from the top, width x texel bytes
    // each, no padding. Waits for the GPU. For tests and tools.
    Result<std::vector<std::uint8_t>> read_texture(const Texture& texture);

private:
    friend class Adapter;
    friend class Surface;
    explicit Device(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::DeviceCore> core_{};
};

// A shader module from its label and GLSL text: `device.create_shader_module({label, glsl})`.
Result<ShaderModule> create_shader(Device& device, std::string_view label, std::string_view glsl);

// ---------------------------------------------------------------------------------------------------
// [surface]

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats{};  // sRGB formats first
    std::vector<PresentMode> present_modes{};
    std::vector<CompositeAlphaMode> alpha_modes{};
    TextureUsage usages = TextureUsage::none;
};

struct SurfaceConfiguration {
    TextureUsage usage = TextureUsage::render_attachment;
    TextureFormat format = TextureFormat::undefined;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PresentMode present_mode = PresentMode::fifo;
    std::uint32_t desired_maximum_frame_latency = 2;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::auto_pick;
    std::vector<TextureFormat> view_formats{};
};

enum class AcquireStatus : std::uint8_t {
    good,
    suboptimal,  // usable, but the surface wants configuring again
    timeout,
    outdated,  // configure again, then acquire again
    lost,      // configure again, then acquire again
};

// The texture to draw this frame into; valid for good and suboptimal only.
struct SurfaceTexture {
    AcquireStatus status = AcquireStatus::lost;
    Texture texture{};
};

class Adapter;

class Surface {
public:
    Surface() = default;
    Surface(Surface&&) noexcept = default;
    Surface& operator=(Surface&&) noexcept = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface();

    bool is_valid() const { return core_ != nullptr; }

    Result<SurfaceCapabilities> capabilities(const Adapter& adapter) const;
    Status configure(const Device& device, const SurfaceConfiguration& config);
    // The next texture to draw into. An error only for misuse (not configured, a frame already held).
    Result<SurfaceTexture> acquire();
    // Shows the acquired texture once the work submitted so far is done. The texture handle may be
    // dropped before or after.
    Status present();

private:
    friend class Instance;
    friend class Adapter;
    explicit Surface(std::shared_ptr<detail::SurfaceCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::SurfaceCore> core_{};
};

// ---------------------------------------------------------------------------------------------------
// [adapter, instance]

struct AdapterInfo {
    std::string name{};
    DeviceType device_type = DeviceType::other;
    Backend backend = Backend::vulkan;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
};

struct DeviceDesc {
    std::string label{};
    Limits required_limits{};  // fails when the adapter offers less
};

class Adapter {
public:
    Adapter() = default;
    Adapter(Adapter&&) noexcept = default;
    Adapter& operator=(Adapter&&) noexcept = default;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;
    ~Adapter();

    bool is_valid() const { return core_ != nullptr; }
    const AdapterInfo& info() const;
    // The best the adapter can do, capped at nothing: compare against `DeviceDesc::required_limits`.
    const Limits& limits() const;
    Result<Device> request_device(const DeviceDesc& desc = {}) const;

private:
    friend class Instance;
    friend class Surface;
    explicit Adapter(std::shared_ptr<detail::AdapterCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::AdapterCore> core_{};
};

struct RequestAdapterOptions {
    PowerPreference power_preference = PowerPreference::none;
    bool force_fallback_adapter = false;          // only software adapters
    const Surface* compatible_surface = nullptr;  // the adapter must present to it
};

struct InstanceDesc {
    Backend backend = Backend::vulkan;
    // Off for the program. When on, the driver's validation layer checks every call and each of its
    // messages goes to `on_validation_message` (stderr when unset).
    bool validation = false;
    std::function<void(std::string_view message)> on_validation_message = nullptr;
};

// The environment setting KORVALE_GPU_UNAVAILABLE (a comma list of backend names, e.g. "Vulkan,Gl")
// makes those backends find no adapter, so that tests can walk the start-up fallbacks.
class Instance {
public:
    Instance() = default;
    Instance(Instance&&) noexcept = default;
    Instance& operator=(Instance&&) noexcept = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    static Result<Instance> create(const InstanceDesc& desc = {});

    bool is_valid() const { return core_ != nullptr; }
    Backend backend() const;
    // `native_window` is an SDL_Window* made for this backend (for Vulkan: with the Vulkan flag).
    Result<Surface> create_surface(void* native_window) const;
    Result<Adapter> request_adapter(const RequestAdapterOptions& options = {}) const;
    std::vector<AdapterInfo> enumerate_adapters() const;

private:
    explicit Instance(std::shared_ptr<detail::InstanceCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::InstanceCore> core_{};
};

}  // namespace korvale::gpu
