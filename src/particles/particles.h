#pragma once
// Particles: the running instances of particle effects (`ParticleSystem`), their particles, spawning,
// stepping, the live-particle budget and the built-in particle atlas.
//
// Particles are presentation only: the client runs them in fixed ticks of 1/60 s and nothing of them
// is replicated. All randomness comes from the system's own 32-bit state through `Rng::next_f32`, so
// a system replays the same particles from the same seed and the same calls.
//
// Rules:
// - At most `max_live_particles` live in all. The caller counts them at the start of a tick
//   (`live_count`), takes `particle_budget` of that and hands the same budget to every spawn of the
//   tick; a spawn takes what it makes from it, even particles it then skips for want of ground.
// - Counts made from floats (`rate_count`, `burst_count`, the random frame and seed) saturate and take
//   NaN as 0, so no content value can overflow them; the budget and `max` then cap them.
// - Every live particle is advanced every tick (`ParticleSystem::tick`); turbulence only adds a kick.
// - Removal swaps the last particle into the gap: particle order within an emitter is not kept.
// Main thread only, except `builtin_atlas`, which is made once per process and shared read-only.

#include "math/rng.h"
#include "math/vec.h"
#include "mesh_asset/mesh_data.h"  // MeshImage
#include "particles/particle_effect.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
}  // namespace grid

inline constexpr std::uint32_t max_live_particles = 40000;
inline constexpr float particle_tick = 1.0f / 60.0f;  // seconds, 0.016666668

struct Particle {
    Vec3 position{0.0f};  // world
    Vec3 velocity{0.0f};  // m/s
    float age = 0.0f;       // seconds, 0 at birth
    float lifetime = 0.01f;  // seconds, at least 0.01
    float size_factor = 1.0f;  // multiplies the emitter's size
    float angle = 0.0f;        // radians
    float spin_rate = 0.0f;    // radians per second
    Vec3 colour{1.0f};         // from its source
    std::uint16_t frame = 0;   // index into the emitter's frames
    std::uint16_t seed = 0;    // where its dither pattern starts

    // What a tick needs around the particles: the camera (when known), the map's ground (none: no
    // ground anywhere) and the world's wind velocity (m/s).
    struct Context {
        std::optional<Vec3> camera = {};
        const grid::Ground* ground = nullptr;
        Vec3 wind{0.0f};
    };

    // Advances one particle by `dt` seconds under the emitter's forces and the ground.
    static void step(const Emitter& emitter, Particle& particle, const Context& context, float dt);
};
static_assert(sizeof(Particle) == 60);

// What a system emits from this tick.
struct SpawnSource {
    Mat4 placement{1.0f};   // the source's axes and position; its translation is the emission point
    Vec3 velocity{0.0f};    // m/s
    float intensity = 1.0f;  // multiplies the spawn rate
    Vec3 colour{1.0f};
    bool mirror = false;  // alternate object-relative particles between the two sides of x
};

// Who keeps a system alive.
struct ParticleOwner {
    enum class Kind : std::uint8_t {
        object,  // a world object's particles module: alive while the object plays it
        keyed,   // a module's keyed effect: alive while touched this frame or while it has particles
        burst,   // one-shot: alive while it has particles
    };
    Kind kind = Kind::burst;
    // object
    std::uint32_t object_index = 0;
    std::string effect_name = {};
    Vec3 offset{0.0f};
    bool mirror = false;
    std::string strength_by = {};
    float strength_scale = 1.0f;
    float strength_min = 0.0f;
    // keyed
    std::uint32_t actor_index = 0;
    std::uint32_t actor_generation = 0;
    std::uint32_t module_index = 0;
    std::uint32_t key = 0;
    bool touched = false;  // a command for it came this frame

    bool operator==(const ParticleOwner&) const = default;
};

class ParticleSystem {
public:
    std::vector<std::vector<Particle>> particles = {};  // one list per emitter, in the effect's order
    std::vector<float> accumulators = {};              // one spawn accumulator per emitter
    std::shared_ptr<const ParticleEffect> effect = {};
    Rng rng = {};
    bool mirror_toggle = false;
    ParticleOwner owner = {};
    Vec3 centre{0.0f};  // bounding sphere, recomputed every tick
    float radius = 0.0f;
    bool in_view = false;  // written by the frame render

    // A system for the effect; `system_count` counts the systems made before it and is raised by
    // one. Its random state is (count + 1) x 0x9E3779B9 with the lowest bit set (wrapping).
    static ParticleSystem make(std::shared_ptr<const ParticleEffect> effect, std::uint32_t& system_count,
                               ParticleOwner owner = {});

    // Emits up to `wanted` particles of emitter `emitter`, capped by its `max` and by `budget`, which
    // it lowers by the number it tries to make. Particles are spread over the step `dt` (0 for a
    // burst); `lod` (0.25..1) comes from the caller's level-of-detail rule.
    void spawn(std::size_t emitter, std::uint32_t wanted, const SpawnSource& source,
               const Particle::Context& context, float dt, float lod, std::uint32_t& budget);

    // One tick of 1/60 s over every particle: removes those whose life ends within the tick, kicks by
    // the turbulence, steps the rest and recomputes the bounding sphere. `source` is this tick's
    // source when the system has one: with no live particle its point becomes the centre, radius 2.
    void tick(const Particle::Context& context, const SpawnSource* source);

    // Object systems live while their object plays them, keyed ones while touched this frame, and
    // every system while any emitter has a live particle.
    bool is_alive() const;

    std::size_t live_count() const;
};

namespace particles {

// A uniform unit vector from two draws: y = 2 r1 - 1, phi = 2 pi r2.
Vec3 random_unit_vector(ParticleSystem& system);
// min + r x (max - min).
float random_in_range(ParticleSystem& system, float min, float max);

// The live particles of all the systems.
std::size_t live_count(const std::vector<ParticleSystem>& systems);
// What a tick may still spawn: `max_live_particles` less the live count, 0 when over.
std::uint32_t particle_budget(std::size_t live);

// Rate spawning of one tick: adds max(rate, 0) x intensity x lod / 60 to the accumulator and takes
// its whole part, saturating (an infinite rate gives the largest count, NaN gives 0); a non-finite
// accumulator is then cleared so that one bad value does not stop the emitter for good.
std::uint32_t rate_count(float& accumulator, float rate, float intensity, float lod);
// A burst's count: round(burst x scale x lod), saturating, NaN as 0.
std::uint32_t burst_count(float burst, float scale, float lod);

// 64 x 64 RGBA: four soft puffs of 32 x 32, frame f at x = (f mod 2) x 32, y = (f div 2) x 32, rows
// from the top. Made on first use, then shared.
std::shared_ptr<const MeshImage> builtin_atlas();

}  // namespace particles
}  // namespace korvale
