#include "content/Code/Terrain/Dunes.h"

#include "code/registry.h"
#include "content/Code/Maps/dunes_road.h"
#include "content/Code/content.h"
#include "math/noise.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvale::content {
namespace {

struct DunesParams {
    float dune_height = 10.0f;
    float relief = 34.0f;
    float flat_radius = 25.0f;
    float blend_radius = 90.0f;
    float plateau_x = 0.0f;
    float plateau_z = 0.0f;
    float plateau_radius = 0.0f;
    float plateau_blend = 30.0f;
    float road_width = 0.0f;
};

constexpr float road_blend = 30.0f;  // m from the graded road's edge back to the full dunes

DunesParams read_params(const Params& params) {
    return DunesParams{
        .dune_height = number_param(params, "dune_height"),
        .relief = number_param(params, "relief"),
        .flat_radius = number_param(params, "flat_radius"),
        .blend_radius = number_param(params, "blend_radius"),
        .plateau_x = number_param(params, "plateau_x"),
        .plateau_z = number_param(params, "plateau_z"),
        .plateau_radius = number_param(params, "plateau_radius"),
        .plateau_blend = number_param(params, "plateau_blend"),
        .road_width = number_param(params, "road_width"),
    };
}

// The large slow rolls, within relief / 2 either way.
float relief_at(float x, float z, float shift, float relief) {
    return relief * (math::fbm(0.003f * (x + shift), 0.003f * (z + 0.7f * shift), 3) - 0.5f);
}

// The dunes with their parameters read once: what the ground build samples. The per-point
// `dunes_height` goes through it too, so the two cannot differ.
class DunesShape final : public TerrainShape {
public:
    DunesShape(std::uint32_t seed, const Params& params)
        : p_(read_params(params)), shift_(static_cast<float>(seed % 1000u) * 173.3f) {
        if (p_.plateau_radius > 0.0f) level_ = relief_at(p_.plateau_x, p_.plateau_z, shift_, p_.relief);
        road_min_ = road_max_ = dunes_road::track_a;
        for (const Vec2 point : dunes_road::road) {
            road_min_ = glm::min(road_min_, point);
            road_max_ = glm::max(road_max_, point);
        }
        for (const Vec2 centre : dunes_road::turnaround_centres) {
            road_min_ = glm::min(road_min_, centre - Vec2(dunes_road::turnaround_radius));
            road_max_ = glm::max(road_max_, centre + Vec2(dunes_road::turnaround_radius));
        }
    }

    float height(float x, float z) const override {
        const DunesParams& p = p_;
        const float sx = x + shift_;
        const float sz = z + 0.7f * shift_;

        const float warp = (math::fbm(0.006f * sx, 0.006f * sz, 3) - 0.5f) * 140.0f;
        const float ridge =
            std::pow(1.0f - std::fabs(std::sin(0.035f * (0.8f * sx + 0.6f * sz + warp))), 1.7f);
        const float strength = math::fbm(0.01f * sx + 7.0f, 0.01f * sz, 2);
        const float dunes = p.dune_height * ridge * (strength + 0.4f);
        const float ripples = 0.05f * std::sin(0.9f * (0.9f * sx + 0.5f * sz + 0.1f * warp));

        const float centre_distance = std::sqrt(x * x + z * z);
        const float pan =
            math::smoothstep(p.flat_radius, std::max(p.blend_radius, p.flat_radius + 1.0f), centre_distance);
        const float open = (0.2f + 0.8f * std::min(pan, road_grade(x, z))) * (ripples + dunes) +
                           relief_at(x, z, shift_, p.relief);
        if (!(p.plateau_radius > 0.0f)) return open;

        const float dx = x - p.plateau_x;
        const float dz = z - p.plateau_z;
        const float v = math::smoothstep(p.plateau_radius, p.plateau_radius + p.plateau_blend,
                                         std::sqrt(dx * dx + dz * dz));
        // Exactly the level on the plateau and exactly the open dunes past its slope: the blend below
        // is not always `open` at v = 1. (A NaN v falls through to the blend and stays NaN.)
        if (v <= 0.0f) return level_;
        if (v >= 1.0f) return open;
        return level_ + (open - level_) * v;
    }

private:
    // 0 on the graded road (its dunes keep a fifth of their height, as in the central pan), easing
    // to 1 over `road_blend` metres past its edge; 1 everywhere without a road.
    float road_grade(float x, float z) const {
        if (!(p_.road_width > 0.0f)) return 1.0f;
        const float edge = p_.road_width / 2.0f;
        const float reach = edge + road_blend;
        if (x < road_min_.x - reach || x > road_max_.x + reach || z < road_min_.y - reach ||
            z > road_max_.y + reach)
            return 1.0f;
        return math::smoothstep(edge, reach, dunes_road::distance(Vec2(x, z)));
    }

    DunesParams p_;
    Vec2 road_min_{0.0f};  // the road's bounding box, turnaround circles included
    Vec2 road_max_{0.0f};
    float shift_ = 0.0f;
    float level_ = 0.0f;  // metres: the relief at the plateau's centre; meaningful with a plateau
};

std::unique_ptr<TerrainShape> make_dunes_shape(std::uint32_t seed, const Params& params) {
    return std::make_unique<DunesShape>(seed, params);
}

}  // namespace

float dunes_height(float x, float z, std::uint32_t seed, const Params& params) {
    return DunesShape(seed, params).height(x, z);
}

Vec3 dunes_colour(const TerrainSample& sample, const Params&) {
    const float a = std::clamp(
        0.5f + 0.025f * sample.height + 0.5f * (math::fbm(0.05f * sample.x, 0.05f * sample.z, 2) - 0.5f),
        0.0f, 1.0f);
    const Vec3 sand = Vec3(0.7f, 0.5f, 0.33f) * (1.0f - a) + Vec3(0.95f, 0.8f, 0.58f) * a;
    const float t = 0.6f * std::clamp(1.0f - sample.normal.y, 0.0f, 1.0f);
    return sand * (1.0f - t) + Vec3(0.8f, 0.52f, 0.34f) * t;
}

void register_terrain_dunes(CodeRegistry& registry) {
    registry.add_terrain_generator(TerrainGeneratorEntry{
        .params =
            {
                {"dune_height", "Height of the dune crests, metres.", 10.0f, 0.0f, 100.0f},
                {"relief", "Height range of the large, slow rolls under the dunes, metres.", 34.0f, 0.0f,
                 200.0f},
                {"flat_radius", "The ground within this distance of the centre is flattened, metres.", 25.0f,
                 0.0f, 300.0f},
                {"blend_radius", "Distance where the dunes are back to full height, metres.", 90.0f, 1.0f,
                 400.0f},
                {"plateau_x", "Centre of the level plateau, x, metres.", 0.0f, -384.0f, 384.0f},
                {"plateau_z", "Centre of the level plateau, z, metres.", 0.0f, -384.0f, 384.0f},
                {"plateau_radius",
                 "The ground within this distance of the plateau's centre is level (0: no plateau), metres.",
                 0.0f, 0.0f, 300.0f},
                {"plateau_blend", "Width of the slope from the plateau back to the dunes, metres.", 30.0f,
                 1.0f, 200.0f},
                {"road_width",
                 "The Dunes road is graded this wide through the dunes (0: no road), so that trucks can "
                 "drive it, metres.",
                 0.0f, 0.0f, 60.0f},
            },
        .name = "Dunes",
        .description =
            "Ridged sand dunes across the wind, with a flatter pan around the map centre and an optional "
            "level plateau (for a settlement).",
        .height = dunes_height,
        .colour = dunes_colour,
        .shape = make_dunes_shape,
    });
}

}  // namespace korvale::content
