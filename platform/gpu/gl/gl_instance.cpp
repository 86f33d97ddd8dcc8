// OpenGL instance: the context and its entry points, the one adapter and its limits.

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/gpu/gl/gl_local.h"

namespace korvale::gpu::gl {

// Creates one OpenGL 4.5 core context on a hidden window and exposes it as a GPU backend with a
// single adapter. create_gl_instance starts SDL video, makes the window and context, loads the
// entry points, checks the version, then sets the fixed GL state. The resulting Context is shared
// by the instance and its adapters, which also pass it on when creating surfaces and devices. GL
// calls need that context current, so code here calls use() before querying the driver. With
// validation on, driver messages and polled errors both end in Context::message.
Context::~Context() {
    if (context != nullptr) {
        // The context may be current on another window, so it is moved back to its own before
        // being deleted.
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(hidden_window), static_cast<SDL_GLContext>(context));
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
    }
    if (hidden_window != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(hidden_window));
    // Balances the SDL_InitSubSystem call that create_gl_instance makes before any Context exists.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Context::use() const {
    // Only the context is compared, not the window: if it is already current on another window, it
    // stays there. Code that needs the hidden window itself calls use_hidden(), which switches
    // unconditionally.
    if (SDL_GL_GetCurrentContext() != context)
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(hidden_window), static_cast<SDL_GLContext>(context));
}

void Context::use_hidden() const {
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(hidden_window), static_cast<SDL_GLContext>(context));
}

void Context::message(std::string_view text) const {
    if (on_message) {
        on_message(text);
    } else {
        fmt::print(stderr, "OpenGL validation: {}\n", text);
    }
}

void Context::check(std::string_view what) const {
    if (!validation) return;
    // GL can hold several error flags and GetError clears one per call, so this loops until none
    // is left. The cap of 16 keeps it from spinning forever if the driver returns an error every
    // time.
    for (int i = 0; i < 16; ++i) {
        const GLenum e = f.GetError();
        if (e == GL_NO_ERROR) return;
        message(fmt::format("GL error 0x{:04x} in {}", e, what));
    }
}

namespace {

void APIENTRY on_debug_message(GLenum, GLenum, GLuint, GLenum severity, GLsizei length,
                                 const GLchar* text, const void* user) {
    if (severity != GL_DEBUG_SEVERITY_HIGH && severity != GL_DEBUG_SEVERITY_MEDIUM) return;
    const auto* ctx = static_cast<const Context*>(user);
    // A negative length means the text is null-terminated; otherwise the given length is used.
    ctx->message(std::string_view(text, length < 0 ? std::strlen(text) : std::size_t(length)));
}

// A core profile has no single extension string, so the names are fetched by index and compared
// whole.
bool has_extension(const Functions& f, const char* name) {
    GLint n = 0;
    f.GetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const auto* e = reinterpret_cast<const char*>(f.GetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e != nullptr && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

std::uint32_t get_u32(const Functions& f, GLenum name) {
    // A query that fails leaves its output untouched, so starting from zero makes an unsupported
    // limit read as 0. Negative answers become 0 too, rather than wrapping to a huge unsigned
    // value.
    GLint v = 0;
    f.GetIntegerv(name, &v);
    return v < 0 ? 0 : std::uint32_t(v);
}

std::uint64_t get_u64(const Functions& f, GLenum name) {
    GLint64 v = 0;
    f.GetInteger64v(name, &v);
    return v < 0 ? 0 : std::uint64_t(v);
}

Limits limits_of(const Functions& f) {
    Limits l;
    l.max_texture_dimension_1d = get_u32(f, GL_MAX_TEXTURE_SIZE);
    l.max_texture_dimension_2d = get_u32(f, GL_MAX_TEXTURE_SIZE);
    l.max_texture_dimension_3d = get_u32(f, GL_MAX_3D_TEXTURE_SIZE);
    l.max_texture_array_layers = get_u32(f, GL_MAX_ARRAY_TEXTURE_LAYERS);
    l.max_bind_groups = 4;
    l.max_bindings_per_bind_group = 1000;
    // Binding points are shared by the whole context, so these totals also cap the per-stage
    // buffer counts below.
    const std::uint32_t ubo_points = get_u32(f, GL_MAX_UNIFORM_BUFFER_BINDINGS);
    const std::uint32_t ssbo_points = get_u32(f, GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
    // Dynamic offsets are bound ranges, so any binding point can take one.
    l.max_dynamic_uniform_buffers_per_pipeline_layout = std::min(ubo_points, 8u);
    l.max_dynamic_storage_buffers_per_pipeline_layout = std::min(ssbo_points, 4u);
    const std::uint32_t units = get_u32(f, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    // One figure must hold for either stage, so the smallest wins: 32 fragment, 16 vertex and 192
    // combined units give 16. A GL unit holds both a texture and a sampler, hence the same value
    // for both limits.
    const std::uint32_t stage_units = std::min(
        {get_u32(f, GL_MAX_TEXTURE_IMAGE_UNITS), get_u32(f, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS), units});
    l.max_sampled_textures_per_shader_stage = stage_units;
    l.max_samplers_per_shader_stage = stage_units;
    // GL lets a driver offer no storage blocks in vertex shaders, in which case this limit is 0
    // even if fragment shaders have some.
    l.max_storage_buffers_per_shader_stage = std::min(
        {get_u32(f, GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS), get_u32(f, GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS),
         ssbo_points});
    l.max_storage_textures_per_shader_stage =
        std::min(get_u32(f, GL_MAX_VERTEX_IMAGE_UNIFORMS), get_u32(f, GL_MAX_FRAGMENT_IMAGE_UNIFORMS));
    l.max_uniform_buffers_per_shader_stage = std::min(
        {get_u32(f, GL_MAX_VERTEX_UNIFORM_BLOCKS), get_u32(f, GL_MAX_FRAGMENT_UNIFORM_BLOCKS), ubo_points});
    l.max_uniform_buffer_binding_size = get_u64(f, GL_MAX_UNIFORM_BLOCK_SIZE);
    l.max_storage_buffer_binding_size = get_u64(f, GL_MAX_SHADER_STORAGE_BLOCK_SIZE);
    l.min_uniform_buffer_offset_alignment = get_u32(f, GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
    l.min_storage_buffer_offset_alignment = get_u32(f, GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT);
    // The recording state keeps eight slots.
    l.max_vertex_buffers = std::min(get_u32(f, GL_MAX_VERTEX_ATTRIB_BINDINGS), 8u);
    // GL has no buffer size limit to ask; storage blocks bound the largest useful range.
    l.max_buffer_size = std::max<std::uint64_t>(l.max_storage_buffer_binding_size, 256u << 20);
    l.max_vertex_attributes = get_u32(f, GL_MAX_VERTEX_ATTRIBS);
    l.max_vertex_buffer_array_stride = get_u32(f, GL_MAX_VERTEX_ATTRIB_STRIDE);
    l.max_inter_stage_shader_components = get_u32(f, GL_MAX_VERTEX_OUTPUT_COMPONENTS);
    // An attachment is only writable through a draw buffer, so the lower count applies.
    l.max_color_attachments = std::min(get_u32(f, GL_MAX_COLOR_ATTACHMENTS), get_u32(f, GL_MAX_DRAW_BUFFERS));
    l.max_color_attachment_bytes_per_sample = 32;
    l.max_push_constant_size = 0;
    l.max_non_sampler_bindings = 1'000'000;
    return l;
}

// Mesa's software renderers name themselves so.
DeviceType device_type_of(std::string_view renderer) {
    // The renderer string usually carries more than the name, as in "llvmpipe (LLVM ...)", so a
    // case-sensitive substring search is used. Anything unmatched is reported as other, not
    // guessed to be integrated or discrete.
    for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "SwiftShader"}) {
        if (renderer.find(soft) != std::string_view::npos) return DeviceType::cpu;
    }
    return DeviceType::other;
}

class AdapterGl final : public AdapterCore {
public:
    explicit AdapterGl(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
    Result<std::shared_ptr<DeviceCore>> request_device(const DeviceDesc&) override {
        return create_device_gl(ctx_);
    }

private:
    std::shared_ptr<Context> ctx_;
};

class InstanceGl final : public InstanceCore {
public:
    explicit InstanceGl(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) { backend = Backend::gl; }

    Result<std::shared_ptr<SurfaceCore>> create_surface(void* native_window) override {
        return create_surface_gl(ctx_, native_window);
    }

    std::vector<std::shared_ptr<AdapterCore>> adapters(const RequestAdapterOptions& options,
                                                       const SurfaceCore*) override {
        // GetString and the limit queries below need a current context.
        ctx_->use();
        auto a = std::make_shared<AdapterGl>(ctx_);
        const auto* renderer = reinterpret_cast<const char*>(ctx_->f.GetString(GL_RENDERER));
        // A null renderer string becomes "OpenGL", which then classifies as other.
        a->info.name = renderer != nullptr ? renderer : "OpenGL";
        a->info.device_type = device_type_of(a->info.name);
        a->info.backend = Backend::gl;
        a->limits = limits_of(ctx_->f);
        // A forced fallback accepts only a software renderer; on a hardware driver the list comes
        // back empty.
        if (options.force_fallback_adapter && a->info.device_type != DeviceType::cpu) return {};
        return {std::move(a)};
    }

private:
    std::shared_ptr<Context> ctx_;
};

}  // namespace
}  // namespace korvale::gpu::gl

namespace korvale::gpu::detail {

Result<std::shared_ptr<InstanceCore>> create_gl_instance(const InstanceDesc& desc) {
    using namespace gl;
    // Failing here returns before a Context exists, so nothing is undone. Every later early return
    // drops ctx, whose destructor releases whatever was created and shuts the video subsystem
    // down.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Error{fmt::format("no video system: {}", SDL_GetError())};
    auto ctx = std::make_shared<Context>();
    ctx->validation = desc.validation;
    ctx->on_message = desc.on_validation_message;
    // Attributes are global to SDL, so leftovers from earlier window creation are cleared before
    // the new ones are set.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, desc.validation ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
    // The buffer attributes stay SDL's defaults, which the game's window was made with: the context
    // moves between its hidden window and that one, so both need the same pixel format.
    ctx->hidden_window =
        SDL_CreateWindow("korvale-gl", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (ctx->hidden_window == nullptr)
        return Error{fmt::format("no window for the GL context: {}", SDL_GetError())};
    // SDL also makes the new context current, which the loading and queries below rely on.
    ctx->context = SDL_GL_CreateContext(static_cast<SDL_Window*>(ctx->hidden_window));
    if (ctx->context == nullptr)
        return Error{fmt::format("no OpenGL 4.5 core context: {}", SDL_GetError())};
    Functions& f = ctx->f;
    std::vector<const char*> missing;
// Each listed name gets a "gl" prefix, so GetError loads glGetError. Missing entry points are
// collected, and the first one is named in the error.
#define KORVALE_GL_LOAD(type, name)                                                      \
    f.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                  \
    if (f.name == nullptr) missing.push_back("gl" #name);
    KORVALE_GL_FUNCTIONS(KORVALE_GL_LOAD)
#undef KORVALE_GL_LOAD
    if (!missing.empty()) return Error{fmt::format("the OpenGL context lacks {}", missing.front())};
    GLint major = 0, minor = 0, profile = 0;
    f.GetIntegerv(GL_MAJOR_VERSION, &major);
    f.GetIntegerv(GL_MINOR_VERSION, &minor);
    f.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Versions compare as two digits: 4.5 gives 45 and passes, 3.3 gives 33 and fails. A non-null
    // entry point does not prove support, so this check is needed after loading. Failed queries
    // leave zeros and are rejected as well.
    if (major * 10 + minor < 45 || (profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0)
        return Error{fmt::format("the OpenGL context is {}.{}, not 4.5 core", major, minor)};
    if (major * 10 + minor >= 46 || has_extension(f, "GL_ARB_polygon_offset_clamp")) {
        f.PolygonOffsetClamp = reinterpret_cast<PFNGLPOLYGONOFFSETCLAMPPROC>(
            SDL_GL_GetProcAddress(major * 10 + minor >= 46 ? "glPolygonOffsetClamp" : "glPolygonOffsetClampEXT"));
    }
    ctx->anisotropy = major * 10 + minor >= 46 || has_extension(f, "GL_EXT_texture_filter_anisotropic") ||
                      has_extension(f, "GL_ARB_texture_filter_anisotropic");
    if (ctx->anisotropy) {
        // A ratio of 1 means no anisotropy, so it serves as both the starting value and the floor.
        GLint v = 1;
        f.GetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &v);
        ctx->max_anisotropy = float(std::max(v, 1));
    }
    if (desc.validation) {
        f.Enable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback inside the GL call that caused it, on the same
        // thread, so a breakpoint there shows the culprit.
        f.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        // GL keeps this raw pointer. It stays valid because the Context object owns the GL context
        // and deletes it in its destructor.
        f.DebugMessageCallback(on_debug_message, ctx.get());
    }
    // WebGPU's clip space and rows (see gl_local.h), sRGB targets encoded on write, cube-free sampling.
    f.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    f.Enable(GL_FRAMEBUFFER_SRGB);
    // The scissor test applies to clears as well as draws, so a stale scissor box would clip both.
    f.Enable(GL_SCISSOR_TEST);
    f.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Rows are tightly packed: three one-byte pixels take 3 bytes, where GL's default alignment of
    // 4 would step 4 and skew the rows after the first.
    f.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // Drains errors raised during setup, so that a later check does not blame them on its own
    // caller.
    ctx->check("starting the context");
    return std::shared_ptr<InstanceCore>(std::make_shared<InstanceGl>(std::move(ctx)));
}

}  // namespace korvale::gpu::detail
