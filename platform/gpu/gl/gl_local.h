#pragma once
// The OpenGL backend's shared records. Never included from outside platform/gpu/gl.
//
// How the WebGPU model maps onto OpenGL 4.5 core here:
// - One context per instance, current on the main thread. It lives on a hidden window of its own and
//   moves to a surface's window only while presenting; every call first makes it current (`use`), so
//   several instances may live side by side.
// - glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE): depth 0 to 1 and window row 0 at texture row 0, so
//   viewports, scissors, fragment coordinates, uploads and readbacks keep WebGPU's top-left rows.
//   The window's default framebuffer keeps GL's bottom-left rows: `present` blits flipped.
// - An encoder records a list of closures replayed in order at submit, so queue writes made before
//   the submit are seen by the commands.
// - Every (group, binding) is remapped per pipeline to flat GL binding points: uniform buffers and
//   storage buffers numbered apart, and each (texture, sampler) pair the program uses a texture unit.

#include <GL/glcorearb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu_local.h"

namespace korvale::gpu::gl {

using namespace detail;

// Every entry point the backend calls, loaded from the context.
#define KORVALE_GL_FUNCTIONS(X)                                                                          \
    X(PFNGLGETERRORPROC, GetError)                                                                        \
    X(PFNGLGETSTRINGPROC, GetString)                                                                      \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                                                    \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                  \
    X(PFNGLGETINTEGER64VPROC, GetInteger64v)                                                              \
    X(PFNGLENABLEPROC, Enable)                                                                            \
    X(PFNGLDISABLEPROC, Disable)                                                                          \
    X(PFNGLENABLEIPROC, Enablei)                                                                          \
    X(PFNGLDISABLEIPROC, Disablei)                                                                        \
    X(PFNGLVIEWPORTINDEXEDFPROC, ViewportIndexedf)                                                        \
    X(PFNGLDEPTHRANGEFPROC, DepthRangef)                                                                  \
    X(PFNGLSCISSORPROC, Scissor)                                                                          \
    X(PFNGLCLIPCONTROLPROC, ClipControl)                                                                  \
    X(PFNGLDEBUGMESSAGECALLBACKPROC, DebugMessageCallback)                                                \
    X(PFNGLCREATEBUFFERSPROC, CreateBuffers)                                                              \
    X(PFNGLNAMEDBUFFERSTORAGEPROC, NamedBufferStorage)                                                    \
    X(PFNGLNAMEDBUFFERSUBDATAPROC, NamedBufferSubData)                                                    \
    X(PFNGLCOPYNAMEDBUFFERSUBDATAPROC, CopyNamedBufferSubData)                                            \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                              \
    X(PFNGLBINDBUFFERRANGEPROC, BindBufferRange)                                                          \
    X(PFNGLCREATETEXTURESPROC, CreateTextures)                                                            \
    X(PFNGLTEXTURESTORAGE2DPROC, TextureStorage2D)                                                        \
    X(PFNGLTEXTURESTORAGE2DMULTISAMPLEPROC, TextureStorage2DMultisample)                                  \
    X(PFNGLTEXTURESUBIMAGE2DPROC, TextureSubImage2D)                                                      \
    X(PFNGLGETTEXTUREIMAGEPROC, GetTextureImage)                                                          \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                            \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                                  \
    X(PFNGLTEXTUREVIEWPROC, TextureView)                                                                  \
    X(PFNGLTEXTUREPARAMETERIPROC, TextureParameteri)                                                      \
    X(PFNGLBINDTEXTUREUNITPROC, BindTextureUnit)                                                          \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                  \
    X(PFNGLCREATESAMPLERSPROC, CreateSamplers)                                                            \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                                                      \
    X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf)                                                      \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                                            \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                                                  \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                              \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                  \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                        \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                              \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                \
    X(PFNGLDETACHSHADERPROC, DetachShader)                                                                \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                  \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                      \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                              \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                    \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                    \
    X(PFNGLPROGRAMUNIFORM1IPROC, ProgramUniform1i)                                                        \
    X(PFNGLCREATEVERTEXARRAYSPROC, CreateVertexArrays)                                                    \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                                    \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                          \
    X(PFNGLENABLEVERTEXARRAYATTRIBPROC, EnableVertexArrayAttrib)                                          \
    X(PFNGLVERTEXARRAYATTRIBFORMATPROC, VertexArrayAttribFormat)                                          \
    X(PFNGLVERTEXARRAYATTRIBIFORMATPROC, VertexArrayAttribIFormat)                                        \
    X(PFNGLVERTEXARRAYATTRIBBINDINGPROC, VertexArrayAttribBinding)                                        \
    X(PFNGLVERTEXARRAYBINDINGDIVISORPROC, VertexArrayBindingDivisor)                                      \
    X(PFNGLVERTEXARRAYVERTEXBUFFERPROC, VertexArrayVertexBuffer)                                          \
    X(PFNGLVERTEXARRAYELEMENTBUFFERPROC, VertexArrayElementBuffer)                                        \
    X(PFNGLCREATEFRAMEBUFFERSPROC, CreateFramebuffers)                                                    \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                    \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                          \
    X(PFNGLNAMEDFRAMEBUFFERTEXTUREPROC, NamedFramebufferTexture)                                          \
    X(PFNGLNAMEDFRAMEBUFFERDRAWBUFFERSPROC, NamedFramebufferDrawBuffers)                                  \
    X(PFNGLNAMEDFRAMEBUFFERREADBUFFERPROC, NamedFramebufferReadBuffer)                                    \
    X(PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC, CheckNamedFramebufferStatus)                                  \
    X(PFNGLCLEARNAMEDFRAMEBUFFERFVPROC, ClearNamedFramebufferfv)                                          \
    X(PFNGLCLEARNAMEDFRAMEBUFFERFIPROC, ClearNamedFramebufferfi)                                          \
    X(PFNGLCLEARNAMEDFRAMEBUFFERIVPROC, ClearNamedFramebufferiv)                                          \
    X(PFNGLINVALIDATENAMEDFRAMEBUFFERDATAPROC, InvalidateNamedFramebufferData)                            \
    X(PFNGLBLITNAMEDFRAMEBUFFERPROC, BlitNamedFramebuffer)                                                \
    X(PFNGLCULLFACEPROC, CullFace)                                                                        \
    X(PFNGLFRONTFACEPROC, FrontFace)                                                                      \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                                      \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                                      \
    X(PFNGLSTENCILFUNCSEPARATEPROC, StencilFuncSeparate)                                                  \
    X(PFNGLSTENCILOPSEPARATEPROC, StencilOpSeparate)                                                      \
    X(PFNGLSTENCILMASKSEPARATEPROC, StencilMaskSeparate)                                                  \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                                                              \
    X(PFNGLBLENDEQUATIONSEPARATEIPROC, BlendEquationSeparatei)                                            \
    X(PFNGLBLENDFUNCSEPARATEIPROC, BlendFuncSeparatei)                                                    \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                                    \
    X(PFNGLCOLORMASKIPROC, ColorMaski)                                                                    \
    X(PFNGLSAMPLEMASKIPROC, SampleMaski)                                                                  \
    X(PFNGLDRAWARRAYSINSTANCEDBASEINSTANCEPROC, DrawArraysInstancedBaseInstance)                          \
    X(PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCEPROC, DrawElementsInstancedBaseVertexBaseInstance)  \
    X(PFNGLFINISHPROC, Finish)

struct Functions {
#define KORVALE_GL_MEMBER(type, name) type name = nullptr;
    KORVALE_GL_FUNCTIONS(KORVALE_GL_MEMBER)
#undef KORVALE_GL_MEMBER
    // Optional: GL 4.6 or ARB_polygon_offset_clamp.
    PFNGLPOLYGONOFFSETCLAMPPROC PolygonOffsetClamp = nullptr;
};

// The context, its hidden window and what every object needs to release itself.
struct Context {
    void* hidden_window = nullptr;  // SDL_Window*
    void* context = nullptr;        // SDL_GLContext
    Functions f;
    bool validation = false;
    bool anisotropy = false;  // EXT_texture_filter_anisotropic / GL 4.6
    float max_anisotropy = 1.0f;
    std::function<void(std::string_view)> on_message;
    ~Context();

    // Makes the context current on its hidden window unless it is current already.
    void use() const;
    // Makes it current on the hidden window whatever window it is current on now.
    void use_hidden() const;
    // With validation on: every pending glGetError goes to the validation hook, naming `what`.
    void check(std::string_view what) const;
    void message(std::string_view text) const;
};

// Upload and readback formats of a colour texture format.
struct PixelFormat {
    GLenum internal = 0;
    GLenum format = 0;
    GLenum type = 0;
};
PixelFormat pixel_format(TextureFormat f);
GLenum compare_func(CompareFunction c);
GLenum blend_factor(BlendFactor b);
GLenum blend_op(BlendOperation o);
GLenum gl_stencil_op(StencilOperation s);

struct BufferGl final : BufferImpl {
    std::shared_ptr<Context> ctx;
    GLuint buffer = 0;
    ~BufferGl() override;
};

struct TextureGl final : TextureImpl {
    std::shared_ptr<Context> ctx;
    GLuint texture = 0;
    GLenum target = GL_TEXTURE_2D;
    // A surface's frame once its surface was configured again or dropped: it takes no more views.
    bool detached = false;
    ~TextureGl() override;
    Result<std::shared_ptr<TextureViewImpl>> create_view(const TextureViewImpl& view) const override;
};

struct TextureViewGl final : TextureViewImpl {
    std::shared_ptr<Context> ctx;
    GLuint texture = 0;  // a texture view of its own
    ~TextureViewGl() override;
};

struct SamplerGl final : SamplerImpl {
    std::shared_ptr<Context> ctx;
    GLuint sampler = 0;
    ~SamplerGl() override;
};

// One texture unit of a program: the texture and the sampler (none for texel loads) it joins.
struct UnitBinding {
    std::uint32_t texture_group = 0, texture_binding = 0;
    bool has_sampler = false;
    std::uint32_t sampler_group = 0, sampler_binding = 0;
};

struct RenderPipelineGl final : RenderPipelineImpl {
    std::shared_ptr<Context> ctx;
    GLuint program = 0;
    GLuint vao = 0;
    GLint base_instance = -1;  // the uniform that adds the first instance to gl_InstanceIndex
    GLenum topology = GL_TRIANGLES;
    // Per group, per entry in binding order: the flat uniform or storage binding point.
    std::vector<std::vector<GLuint>> buffer_points;
    std::vector<UnitBinding> units;
    std::vector<std::uint32_t> strides;  // per vertex buffer slot
    RenderPipelineDesc state;            // the state set at `set_pipeline`; handles cleared
    ~RenderPipelineGl() override;
};

struct Replay;
using Command = std::function<void(Replay&)>;

class EncoderGl final : public BackendEncoder {
public:
    explicit EncoderGl(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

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
    Status finish() override { return {}; }

    // Runs the recorded commands in order.
    void replay();

private:
    std::shared_ptr<Context> ctx_;
    std::vector<Command> commands_;
};

// Across the backend's files.
Result<std::shared_ptr<DeviceCore>> create_device_gl(const std::shared_ptr<Context>& ctx);
Result<std::shared_ptr<SurfaceCore>> create_surface_gl(const std::shared_ptr<Context>& ctx, void* window);

}  // namespace korvale::gpu::gl
