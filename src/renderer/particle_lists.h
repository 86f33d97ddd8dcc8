#pragma once
// The frame's particle lists: the live particle systems turned into 80-byte instances, batched by
// (blend, image), the batches ordered dithered, then alpha, then additive (each blend keeping its
// batches' first-seen order), one draw range per non-empty batch.
//
// Particles are never sorted by depth; dithered ones write depth, so they come first. A particle
// below half a pixel, nearly transparent or outside the view is not sent.

#include "assets/map_asset.h"  // Environment
#include "math/vec.h"
#include "renderer/frame_uniforms.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

namespace korvale {

class OcclusionBuffer;

class ParticleSystem;
class UiMedia;
struct BakedImage;
struct MeshImage;

struct ParticleInstance {
    glm::vec4 pos_size{0.0f};  // world position, size in metres across
    glm::vec4 axis_rot{0.0f};  // stretch axis (zero: round), turn in radians
    glm::vec4 color{0.0f};     // lit colour, opacity
    glm::vec4 uv{0.0f};        // top-left of the frame, frame width and height
    glm::vec4 seed{0.0f};      // dither pattern start (0..3, 0..3), 0, 0
};
static_assert(sizeof(ParticleInstance) == 80);

// A particle texture: an interface image or the built-in atlas, found by its identity.
struct ParticleImage {
    std::shared_ptr<const BakedImage> baked = {};
    std::shared_ptr<const MeshImage> atlas = {};
    const void* id() const;
    bool operator==(const ParticleImage& o) const { return id() == o.id(); }
};

enum class ParticleBlend : std::uint8_t { additive = 0, dithered = 1, alpha = 2 };

struct ParticleDrawRange {
    ParticleImage image;
    std::uint32_t first = 0;  // instances
    std::uint32_t end = 0;
    ParticleBlend blend = ParticleBlend::dithered;
};

struct ParticleLists {
    std::vector<ParticleInstance> instances;
    std::vector<ParticleDrawRange> ranges;
};

namespace renderer {

// The particles' light: k = clamp(1.5 sun.y, 0.3, 1) with the unit sun ((0, 1, 0) without length);
// 0.55 x sun colour x k + 0.85 x ambient.
Vec3 particle_light(const Environment& environment);

// Every live system's in-view flag is written; `remainder` is the seconds left in the play step's
// tick accumulator, by which particles are carried forward.
ParticleLists build_particle_lists(std::vector<ParticleSystem>& systems, const CullView& view,
                                   const Environment& environment, float remainder, UiMedia& media,
                                   const OcclusionBuffer* grid = nullptr);

}  // namespace renderer
}  // namespace korvale
