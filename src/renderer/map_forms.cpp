// The map's coarser forms in one vertex buffer.
#include "renderer/map_forms.h"

namespace korvale::client {

// `at_` maps each index of the current list to its place in `vertices_`, so forms of one square
// added in a row share their copies.
std::optional<MapFormParts> SharedForms::add(std::uint32_t level, std::span<const MeshVertex> vertices,
                                             const MapFormParts& parts) {
    if (level < shared_form_level || parts.empty()) return std::nullopt;
    // The list is known by address and length alone, so it must stay in place, unchanged, while
    // its forms are added.
    if (vertices.data() != source_ || at_.size() != vertices.size()) {
        source_ = vertices.data();
        at_.assign(vertices.size(), none);
    }
    const std::size_t kept = vertices_.size();
    const auto renumber = [&](const std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& out) {
        out.reserve(list.size());
        for (const std::uint32_t i : list) {
            if (i >= vertices.size()) return false;
            // With 500 vertices gathered, a first list {7, 9, 7} becomes {500, 501, 500}.
            if (at_[i] == none) {
                at_[i] = std::uint32_t(vertices_.size());
                vertices_.push_back(vertices[i]);
            }
            out.push_back(at_[i]);
        }
        return true;
    };
    MapFormParts shared;
    bool whole = renumber(parts.inner, shared.inner);
    for (std::size_t e = 0; e < parts.edges.size() && whole; ++e) {
        for (const std::vector<std::uint32_t>& edge : parts.edges[e]) {
            whole = whole && renumber(edge, shared.edges[e].emplace_back());
        }
    }
    // Numbers below `kept` belong to earlier forms and must survive, so only those given during
    // this call are cleared.
    if (!whole) {  // the vertices added for it are left unused; forget the numbers given them
        for (std::uint32_t& a : at_) {
            if (a != none && a >= kept) a = none;
        }
        vertices_.resize(kept);
        return std::nullopt;
    }
    return shared;
}

// When the form stays out, `form.shared` is left as it was.
void SharedForms::add(std::uint32_t level, std::span<const MeshVertex> vertices, MapBatchLevel& form) {
    if (std::optional<MapFormParts> shared = add(level, vertices, form.parts)) form.shared = std::move(*shared);
}

Result<std::optional<GpuMesh>> upload_shared_forms(Renderer& renderer, std::span<const MeshVertex> vertices) {
    if (vertices.empty()) return std::optional<GpuMesh>{};
    auto vbuf = renderer.gpu.device.create_buffer_init(
        {.label = "map_forms", .usage = gpu::BufferUsage::vertex},
        {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * sizeof(MeshVertex)});
    if (!vbuf) return Error{"map_forms: " + vbuf.error()};
    GpuMesh mesh;
    // Only the vertex buffer is filled; the renumbered parts hold the indices into it.
    mesh.vbuf = std::move(*vbuf);
    return std::optional<GpuMesh>(std::move(mesh));
}

}  // namespace korvale::client
