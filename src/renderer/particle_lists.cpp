// Particle instances, batches and draw ranges of a frame.
#include "renderer/particle_lists.h"

#include "particles/particles.h"
#include "occlusion/occlusion_buffer.h"
#include "ui/media/ui_media.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace korvale {
namespace {

// The result points into the caller's string and must not outlive it. A name of nothing but white
// space comes back empty, which the caller takes as no texture named.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The match is exact, so an empty, unknown or differently cased word gives dithered.
ParticleBlend blend_of(const std::string& blend) {
    if (blend == "additive") return ParticleBlend::additive;
    if (blend == "alpha") return ParticleBlend::alpha;
    return ParticleBlend::dithered;
}

// The drawing order differs from the enum's own values, where additive is 0; sorting by those
// would put additive first.
int blend_order(ParticleBlend b) {
    switch (b) {
        case ParticleBlend::dithered: return 0;
        case ParticleBlend::alpha: return 1;
        case ParticleBlend::additive: return 2;
    }
    return 0;
}

// One (blend, image) pair while instances are gathered; it becomes at most one draw range.
struct Batch {
    ParticleImage image;
    ParticleBlend blend = ParticleBlend::dithered;
    std::vector<ParticleInstance> instances;
};

// A linear rise over the first `share` of life, then 1: with share 0.2, t = 0.05 gives 0.25. A
// share of zero or less means no fade. The fade-out passes 1 - t, so the same rise runs backwards
// from the end.
float fade(float t, float share) {
    return share > 0.0f && t / share < 1.0f ? t / share : 1.0f;
}

}  // namespace

// The baked image wins when both are set. Equality rests on this address, so two images with the
// same pixels in different objects make separate batches.
const void* ParticleImage::id() const {
    return baked ? static_cast<const void*>(baked.get()) : static_cast<const void*>(atlas.get());
}

namespace renderer {

Vec3 particle_light(const Environment& env) {
    Vec3 sun = env.sun_dir;
    const float length = std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
    // A zero, infinite or NaN length would spoil the division; straight up is used instead, which
    // gives k = 1.
    sun = length > 0.0f && std::isfinite(length) ? sun / length : Vec3(0.0f, 1.0f, 0.0f);
    // A unit sun with y = 0.4 gives 0.6; below y = 0.2 the floor of 0.3 holds.
    const float k = std::clamp(1.5f * sun.y, 0.3f, 1.0f);
    return 0.55f * env.sun_color * k + 0.85f * env.ambient;
}

ParticleLists build_particle_lists(std::vector<ParticleSystem>& systems, const CullView& view,
                                   const Environment& env, float a, UiMedia& media, const OcclusionBuffer* grid) {
    const Vec3 light = particle_light(env);
    std::vector<Batch> batches;
    for (ParticleSystem& system : systems) {
        if (!system.effect) {
            system.in_view = false;
            continue;
        }
        const ParticleEffect& effect = *system.effect;
        // A draw distance of zero or less, or one past the view's limit, leaves the view's limit
        // in force.
        const float far = effect.draw_distance > 0.0f && effect.draw_distance < view.far_limit ? effect.draw_distance
                                                                                               : view.far_limit;
        // Measured to the near side of the sphere: with radius 5 and a limit of 100 the system
        // stays until its centre is 105 away. The flag is written before the checks below, so a
        // system that is empty or hidden by the grid can still be in view.
        system.in_view = view.sphere_visible(system.centre, system.radius) &&
                         far >= glm::distance(system.centre, view.eye) - system.radius;
        // The occlusion grid hides nothing until occluders are drawn into it.
        if (!system.in_view || system.live_count() == 0) continue;
        if (grid && grid->sphere_hidden(system.centre, system.radius)) continue;
        for (std::size_t e = 0; e < system.particles.size() && e < effect.emitters.size(); ++e) {
            const std::vector<Particle>& live = system.particles[e];
            if (live.empty()) continue;
            const Emitter& em = effect.emitters[e];
            ParticleImage image;
            if (const std::string_view name = trimmed(em.texture); !name.empty()) {
                if (auto found = media.image(name); found && found->image) image.baked = found->image;
            }
            if (!image.baked) image.atlas = particles::builtin_atlas();
            const ParticleBlend blend = blend_of(em.blend);
            // New batches go at the end, which gives the first-seen order that the stable sort
            // later keeps within each blend.
            auto batch = std::find_if(batches.begin(), batches.end(),
                                      [&](const Batch& b) { return b.blend == blend && b.image == image; });
            if (batch == batches.end()) {
                batches.push_back({.image = image, .blend = blend, .instances = {}});
                // `push_back` may move the batches, so the iterator is taken anew. It then holds
                // for the particle loop, which adds no batches.
                batch = batches.end() - 1;
            }
            // At least one column and row, so that `n` is never zero in the modulo and divisions
            // below.
            const std::uint32_t columns = std::max<std::uint32_t>(em.frames[0], 1);
            const std::uint32_t rows = std::max<std::uint32_t>(em.frames[1], 1);
            const std::uint64_t n = std::uint64_t(columns) * rows;
            const float lit = std::clamp(em.lit, 0.0f, 1.0f);
            // Blends from the particle's own colour (lit 0) to fully lit (lit 1): lit 0.5 under
            // light 0.6 gives 0.8.
            const Vec3 factor = light * lit + (1.0f - lit);
            for (const Particle& p : live) {
                const float t = std::clamp(p.age / std::max(p.lifetime, 1e-4f), 0.0f, 1.0f);
                const float size = p.size_factor * (em.size[0] + (em.size[1] - em.size[0]) * t);
                float opacity = fade(t, em.fade_in) * std::min(std::max(em.opacity, 0.0f), 1.0f) *
                                fade(1.0f - t, em.fade_out);
                // Position and turn are carried forward by `a` seconds; `t` is not, so size,
                // colour and fades follow the age as stored.
                const Vec3 position = p.position + p.velocity * a;
                if (em.near_fade > 0.0f) {
                    // A smooth step on the distance beyond half the particle's size: size 1, near
                    // fade 2 and distance 1.5 give f = 0.5 and half the opacity.
                    const float f =
                        std::clamp((glm::distance(position, view.eye) - 0.5f * size) / em.near_fade, 0.0f, 1.0f);
                    opacity *= (3.0f - 2.0f * f) * f * f;
                }
                // Written as a negated comparison so that a NaN opacity is dropped too.
                if (!(opacity > 0.004f) || view.projected_size(position, 0.5f * size) < 0.5f ||
                    !view.sphere_visible(position, size))
                    continue;
                const Vec3 axis = em.stretch > 0.0f ? p.velocity * em.stretch : Vec3(0.0f);
                const float turn = p.angle + p.spin_rate * a;
                const Vec3 start(em.color_start[0], em.color_start[1], em.color_start[2]);
                const Vec3 end(em.color_end[0], em.color_end[1], em.color_end[2]);
                const Vec3 colour = (start * (1.0f - t) + end * t) * p.colour * factor;
                std::uint64_t frame = 0;
                if (em.frame_mode == "life") {
                    // At t = 1 the product reaches `n`, one past the last frame: with 8 frames, t
                    // = 0.5 gives 4 and t = 1 is held to 7.
                    frame = std::min<std::uint64_t>(std::uint64_t(float(n) * t), n - 1);
                } else {
                    frame = p.frame % n;
                }
                ParticleInstance inst;
                inst.pos_size = glm::vec4(position, size);
                inst.axis_rot = glm::vec4(axis, turn);
                inst.color = glm::vec4(colour, opacity);
                // Frames run along the rows: in 4 columns by 2 rows, frame 6 is column 2, row 1,
                // so it starts at (0.5, 0.5) and measures 0.25 by 0.5.
                inst.uv = {float(frame % columns) / float(columns), float(frame / columns) / float(rows),
                           1.0f / float(columns), 1.0f / float(rows)};
                // Two base-4 digits of the seed: 14 gives (2, 3).
                inst.seed = {float(p.seed % 4), float((p.seed / 4) % 4), 0.0f, 0.0f};
                batch->instances.push_back(inst);
            }
        }
    }
    std::stable_sort(batches.begin(), batches.end(),
                     [](const Batch& x, const Batch& y) { return blend_order(x.blend) < blend_order(y.blend); });
    ParticleLists out;
    for (Batch& b : batches) {
        // A batch is made before its particles are tested, so all of them may have been dropped.
        if (b.instances.empty()) continue;
        const auto first = std::uint32_t(out.instances.size());
        out.instances.insert(out.instances.end(), b.instances.begin(), b.instances.end());
        // `end` is one past the last instance, so ranges follow each other without gaps.
        out.ranges.push_back({.image = std::move(b.image), .first = first, .end = std::uint32_t(out.instances.size()),
                              .blend = b.blend});
    }
    return out;
}

}  // namespace renderer
}  // namespace korvale
