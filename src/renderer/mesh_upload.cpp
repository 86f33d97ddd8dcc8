// GPU copies of meshes and images.
#include "renderer/renderer.h"

#include <fmt/format.h>

#include <cstring>

namespace korvale {
namespace {

// A null pointer and a zero side both count as no image, so a true result also means the pointer
// may be dereferenced.
bool has_pixels(const MeshImage* image) {
    return image != nullptr && image->width != 0 && image->height != 0;
}

// A view of the values' own memory, nothing copied, so it must be used while they live. The length
// is in bytes: three 32-bit indices give 12.
template <class T>
std::span<const std::uint8_t> bytes_of(std::span<const T> values) {
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace

// All checks on the image come before the texture is created, so a bad image costs no device work.
// Pixels are four bytes each, rows from the start of `pixels` without padding.
Result<gpu::TextureView> Renderer::upload_image(gpu::Device& device, gpu::Queue& queue, const MeshImage& image) {
    if (image.width == 0 || image.height == 0) return Error{"the image has no pixels"};
    // Widened before multiplying: 65536 x 65536 x 4 would wrap to 0 in 32 bits, and an empty pixel
    // list would then pass the size check below.
    const std::uint64_t need = std::uint64_t(image.width) * image.height * 4;
    // Too many bytes are accepted; only the first `need` are sent.
    if (image.pixels.size() < need)
        return Error{fmt::format("the image holds {} bytes of the {} its size needs", image.pixels.size(), need)};
    // The row length handed to the queue below is `width * 4` without widening. This bound keeps
    // it from wrapping: 1073741823 pixels (4294967292 bytes) is the widest row let through.
    if (std::uint64_t(image.width) * 4 > 0xFFFFFFFFu) return Error{"the image is too wide"};
    auto texture = device.create_texture({.label = "mesh_texture",
                                          .size = {image.width, image.height, 1},
                                          .mip_level_count = 1,
                                          .sample_count = 1,
                                          .dimension = gpu::TextureDimension::d2,
                                          .format = gpu::TextureFormat::rgba8unorm,
                                          .usage = gpu::TextureUsage::copy_dst | gpu::TextureUsage::texture_binding});
    if (!texture) return texture.take_error();
    const gpu::TexelCopyTexture destination{.texture = &*texture, .mip_level = 0, .origin = {0, 0, 0}};
    if (Status s = queue.write_texture(destination, std::span(image.pixels).first(need),
                                       {.offset = 0, .bytes_per_row = image.width * 4, .rows_per_image = image.height},
                                       {image.width, image.height, 1}); s.failed())
        return *s;
    return texture->create_view();
}

Result<gpu::BindGroup> Renderer::mesh_bind_group(gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                 const gpu::TextureView& texture, const gpu::TextureView& matcaps) {
    return device.create_bind_group({.label = "mesh_bg",
                                     .layout = &layout,
                                     .entries = {{.binding = 0, .texture_view = &texture},
                                                 {.binding = 1, .texture_view = &matcaps}}});
}

// For a layout with the texture alone at binding 0. Here an image without pixels is an error from
// `upload_image`, whereas `add_vertices` treats it as absent.
Result<gpu::BindGroup> Renderer::mesh_texture_bind_group(gpu::Device& device, gpu::Queue& queue,
                                                         const gpu::BindGroupLayout& layout, const MeshImage& image) {
    auto view = upload_image(device, queue, image);
    if (!view) return view.take_error();
    return device.create_bind_group(
        {.label = "mesh_texture_bg", .layout = &layout, .entries = {{.binding = 0, .texture_view = &*view}}});
}

// One pixel with `v` in red, green and blue and full alpha: 255 gives opaque white, 0 opaque
// black.
Result<gpu::TextureView> Renderer::solid_texture(gpu::Device& device, gpu::Queue& queue, std::uint8_t v) {
    return upload_image(device, queue, MeshImage{.pixels = {v, v, v, 255}, .width = 1, .height = 1});
}

// Absent images go on as null pointers, which the overload taking spans accepts.
Result<GpuMesh> GpuMesh::upload(Renderer& renderer, const MeshData& mesh) {
    return upload(renderer, mesh.vertices, mesh.indices, mesh.texture ? &*mesh.texture : nullptr,
                  mesh.matcaps ? &*mesh.matcaps : nullptr);
}

namespace {

// The vertex buffer and the bind group of a mesh whose index buffer `out` holds already.
Result<GpuMesh> add_vertices(Renderer& renderer, GpuMesh out, std::span<const MeshVertex> vertices,
                             const MeshImage* texture, const MeshImage* matcaps) {
    gpu::Device& device = renderer.gpu.device;
    // `copy_dst` allows the vertices to be written again after creation; the index buffers here
    // are made without it.
    auto vbuf = device.create_buffer_init({.label = "vbuf", .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst},
                                          bytes_of(vertices));
    if (!vbuf) return Error{"vbuf: " + vbuf.error()};
    out.vbuf = std::move(*vbuf);

    // An image with a zero side has nothing to show: it counts as absent.
    const bool textured = has_pixels(texture);
    const bool matcapped = has_pixels(matcaps);
    // With neither image, `bind_group` stays as `out` brought it, which is unset for both callers
    // in this file. One image is enough to need a group of the mesh's own.
    if (textured || matcapped) {
        std::optional<gpu::TextureView> texture_view;
        std::optional<gpu::TextureView> matcaps_view;
        if (textured) {
            auto v = Renderer::upload_image(device, renderer.gpu.queue, *texture);
            if (!v) return Error{"mesh texture: " + v.error()};
            texture_view = std::move(*v);
        }
        if (matcapped) {
            auto v = Renderer::upload_image(device, renderer.gpu.queue, *matcaps);
            if (!v) return Error{"matcaps: " + v.error()};
            matcaps_view = std::move(*v);
        }
        // The layout needs both bindings, so a missing texture is filled with the renderer's white
        // and missing matcaps with its black.
        auto group = Renderer::mesh_bind_group(device, renderer.layouts.mesh,
                                               texture_view ? *texture_view : renderer.white,
                                               matcaps_view ? *matcaps_view : renderer.black);
        if (!group) return group.take_error();
        out.bind_group = std::move(*group);
    }
    return out;
}

// The contents are given at creation and index use is the only one asked for, so one buffer can
// serve several meshes through `shared()` without one of them rewriting it for the others.
Result<gpu::Buffer> index_buffer(Renderer& renderer, std::span<const std::uint32_t> indices) {
    auto ibuf = renderer.gpu.device.create_buffer_init({.label = "ibuf", .usage = gpu::BufferUsage::index},
                                                       bytes_of(indices));
    if (!ibuf) return Error{"ibuf: " + ibuf.error()};
    return std::move(*ibuf);
}

}  // namespace

// The index buffer is made first because `add_vertices` expects it in the mesh it receives. If
// either step fails the error is returned and the half-built mesh is dropped.
Result<GpuMesh> GpuMesh::upload(Renderer& renderer, std::span<const MeshVertex> vertices,
                                std::span<const std::uint32_t> indices, const MeshImage* texture,
                                const MeshImage* matcaps) {
    GpuMesh out;
    auto ibuf = index_buffer(renderer, indices);
    if (!ibuf) return ibuf.take_error();
    out.ibuf = std::move(*ibuf);
    // Counts indices, not triangles or bytes: two triangles give 6.
    out.index_count = indices.size();
    return add_vertices(renderer, std::move(out), vertices, texture, matcaps);
}

// A second mesh over vertices already uploaded, so `indices` must number the vertices of
// `same_vertices`. No bind group is set on the result, even if `same_vertices` has one.
Result<GpuMesh> GpuMesh::upload_on(Renderer& renderer, const GpuMesh& same_vertices,
                                   std::span<const std::uint32_t> indices, const GpuMesh* same_indices) {
    GpuMesh out;
    out.vbuf = same_vertices.vbuf.shared();
    out.index_count = indices.size();
    // The given `indices` are not uploaded in this case, only counted. They must be the very list
    // `same_indices` was made from, or the count and the buffer would disagree.
    if (same_indices != nullptr) {
        out.ibuf = same_indices->ibuf.shared();
        return out;
    }
    auto ibuf = index_buffer(renderer, indices);
    if (!ibuf) return ibuf.take_error();
    out.ibuf = std::move(*ibuf);
    return out;
}

// The reverse of `upload_on`: own vertices and images, another mesh's index buffer. `mesh.indices`
// is never read, so it must equal the list behind `same_indices`.
Result<GpuMesh> GpuMesh::upload(Renderer& renderer, const MeshData& mesh, const GpuMesh& same_indices) {
    GpuMesh out;
    out.ibuf = same_indices.ibuf.shared();
    out.index_count = same_indices.index_count;
    return add_vertices(renderer, std::move(out), mesh.vertices, mesh.texture ? &*mesh.texture : nullptr,
                        mesh.matcaps ? &*mesh.matcaps : nullptr);
}

}  // namespace korvale
