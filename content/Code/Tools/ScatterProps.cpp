#include "assets/map_asset.h"
#include "code/mesh_builder.h"
#include "code/registry.h"
#include "content/Code/Tools/tools.h"
#include "content/Code/content.h"
#include "grid/ground.h"
#include "math/noise.h"
#include "math/saturate.h"

#include <cmath>
#include <fmt/format.h>

namespace korvale::content {
namespace {

constexpr float degrees_per_radian = 57.29578f;

float h(std::uint32_t a, std::uint32_t b) {
    return math::hash2(a, b);
}

// The point at fractions (a, b) of the ground's extent, drawn towards its middle by `spread`.
Vec2 spread_point(const world::GroundExtent& e, float a, float b, float spread) {
    return Vec2(e.min_x + (e.max_x - e.min_x) * (0.5f + (a - 0.5f) * spread),
                e.min_z + (e.max_z - e.min_z) * (0.5f + (b - 0.5f) * spread));
}

// Mesh variants travel as floats; the numbers wrap on 32 bits and are read back as signed.
ModuleFields variant_of(std::uint32_t variant) {
    return code::mesh_variant_override(static_cast<std::int32_t>(variant));
}

}  // namespace

std::vector<MapObject> scatter_props(const ToolView& view, const Params& params) {
    std::vector<MapObject> out;
    if (!view.ground) return out;
    const grid::Ground& ground = *view.ground;
    const world::GroundExtent extent = world::ground_extent(ground.terrain.get(), ground.half_extent);
    const std::uint32_t clusters = math::saturate_to_u32(number_param(params, "rock_clusters"));
    const std::uint32_t wrecks = math::saturate_to_u32(number_param(params, "wrecks"));
    // All the arithmetic on seeds wraps on 32 bits: a cluster is numbered s + k, so a seed near the
    // wrap still gives `clusters` clusters.
    const std::uint32_t s = view.seed * 7919u;

    for (std::uint32_t k = 0; k < clusters; ++k) {
        const std::uint32_t j = s + k;
        const Vec2 centre = spread_point(extent, h(j, 11u), h(j, 12u), 0.9f);
        if (std::hypot(centre.x, centre.y) < 30.0f) continue;  // keep the middle free
        const std::uint32_t count = math::saturate_to_u32(5.0f * h(j, 13u)) + 2u;
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint32_t t = 31u * j + r;
            const float x = centre.x + 14.0f * (h(t, 14u) - 0.5f);
            const float z = centre.y + 14.0f * (h(t, 15u) - 0.5f);
            const float s1 = 1.0f + 4.0f * h(t, 16u);
            const float s2 = s1 * (0.6f + 0.9f * h(t, 17u));
            out.push_back(MapObject{
                .name = fmt::format("Rock_{}", out.size() + 1),
                .class_name = "Rock",
                // A quarter of the rock's height above the ground: the rest sits in the sand.
                .transform = {.location = Vec3(x, world::ground_height(ground, x, z) + 0.25f * s2, z),
                              .rotation = Vec3(0.0f),
                              .scale = Vec3(s1, s2, s1)},
                .overrides = variant_of(t),
            });
        }
    }

    // The first wreck stands near the players' start, in view; the rest spread with the seed. Their
    // look, sink and lean follow their index only.
    for (std::uint32_t l = 0; l < wrecks; ++l) {
        const Vec2 spot = l == 0 ? Vec2(18.0f, 38.0f)
                                 : spread_point(extent, h(s + (l - 1u), 21u), h(s + (l - 1u), 22u), 0.8f);
        const float sink = 0.5f + 0.6f * h(l, 23u);
        const float yaw = 6.28f * h(l, 24u);
        const float tilt = 0.4f * (h(l, 25u) - 0.5f);
        out.push_back(MapObject{
            .name = fmt::format("TankWreck_{}", l + 1),
            .class_name = "TankWreck",
            .transform = {.location = Vec3(spot.x, world::ground_height(ground, spot.x, spot.y) - sink, spot.y),
                          .rotation = Vec3(yaw, -0.6f * tilt, tilt) * degrees_per_radian,
                          .scale = Vec3(1.0f)},
            .overrides = variant_of(l),
        });
    }
    return out;
}

void register_tools_scatter_props(CodeRegistry& registry) {
    registry.add_editor_tool({
        .params =
            {
                {"rock_clusters", "How many groups of 2 to 6 rocks.", 10.0f, 0.0f, 200.0f},
                {"wrecks", "How many tank wrecks. The first sits near the spawn, in view.", 3.0f, 0.0f, 50.0f},
            },
        .name = "Scatter props",
        .description = "Adds clusters of Rock objects and half-buried TankWreck objects, spread over the terrain "
                       "(none near the centre).",
        .entry = scatter_props,
    });
}

}  // namespace korvale::content
