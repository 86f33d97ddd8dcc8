#pragma once
// The map batches' coarser forms gathered into one vertex buffer, so that a frame draws every batch
// shown in such a form with one draw of its ground indices instead of one draw a batch: a software
// driver pays for each draw far more than for the few dozen triangles of a far batch.
//
// Only forms from `shared_form_level` up go in: the finer ones are drawn near the eye, few at a
// time, and would make the buffer large (every form keeps its edges at the full spacing). Each
// vertex of a square goes in once however many of its forms use it; the buffer's vertices are the
// forms' own to the byte, so the shared draw makes the very pixels of the per-batch draws.

#include "renderer/renderer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvale::client {

inline constexpr std::uint32_t shared_form_level = 2;  // the first coarser form is level 1

class SharedForms {
public:
    // Coarser form `level` of a batch with `parts` numbering `vertices` (the form's own or its
    // square's): the parts renumbered into the shared vertices, for a level from `shared_form_level`
    // up; none below it, for empty parts, or when an index lies past `vertices` (the form stays out).
    std::optional<MapFormParts> add(std::uint32_t level, std::span<const MeshVertex> vertices,
                                    const MapFormParts& parts);
    // The same for a form of a batch, its renumbered parts put in `form.shared`.
    void add(std::uint32_t level, std::span<const MeshVertex> vertices, MapBatchLevel& form);

    const std::vector<MeshVertex>& vertices() const { return vertices_; }
    // Moves the vertices gathered out, leaving none.
    std::vector<MeshVertex> take_vertices() { return std::move(vertices_); }

private:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    std::vector<MeshVertex> vertices_;
    const MeshVertex* source_ = nullptr;  // the list `at_` numbers
    std::vector<std::uint32_t> at_;       // per vertex of `source_`: its index in `vertices_`
};

// The shared vertices uploaded; none when there are none.
Result<std::optional<GpuMesh>> upload_shared_forms(Renderer& renderer, std::span<const MeshVertex> vertices);

}  // namespace korvale::client
