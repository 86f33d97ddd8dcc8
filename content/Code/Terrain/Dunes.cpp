#include "content/Code/Terrain/Dunes.h"

#include "code/registry.h"
#include "content/Code/Maps/dunes_road.h"
#include "content/Code/content.h"
#include "math/noise.h"

#include <glm/common.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>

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

// The large slow rolls, within relief / 2 either way, from the rolls' noise at the point.
float relief_of(float noise, float relief) { return relief * (noise - 0.5f); }
float relief_at(float x, float z, float shift, float relief) {
    return relief_of(math::fbm(0.003f * (x + shift), 0.003f * (z + 0.7f * shift), 3), relief);
}

// Four lanes of IEEE single-precision and wrapping 32-bit integer arithmetic. Every lane works out
// exactly what the scalar `math::value_noise` and `math::fbm` work out, operation for operation in
// the same order (the build fuses no multiply-add), so the answers are the same to the bit.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));

F4 pick(I4 mask, F4 yes, F4 no) { return F4((mask & I4(yes)) | (~mask & I4(no))); }
I4 pick(I4 mask, I4 yes, I4 no) { return (mask & yes) | (~mask & no); }

// std::floor in each lane: values of 2^23 and more (and NaN) are whole already; the sign is kept,
// so -0 stays -0.
F4 floor4(F4 x) {
    const I4 bits = I4(x);
    const I4 sign = bits & (I4{} + INT32_MIN);
    const F4 magnitude = F4(bits & 0x7FFFFFFF);
    const I4 small = magnitude < 8388608.0f;
    const F4 whole = __builtin_convertvector(__builtin_convertvector(pick(small, x, F4{}), I4), F4);
    const F4 down = whole - pick(whole > x, F4{} + 1.0f, F4{});
    return pick(small, F4(I4(down) | sign), x);
}

// math::saturate_to_i32 in each lane: NaN gives 0, values beyond the range the nearest end.
I4 saturate4(F4 v) {
    const I4 nan = v != v;
    const I4 high = v >= 2147483648.0f;
    const I4 low = v <= -2147483648.0f;
    const I4 held = __builtin_convertvector(pick(nan | high | low, F4{}, v), I4);
    return pick(high, I4{} + INT32_MAX, pick(low, I4{} + INT32_MIN, held));
}

// math::hash2 in each lane. The unsigned hash becomes a float as its high and low 16 bits, both
// exact, added with one rounding: the conversion's own rounding.
F4 hash4(U4 a, U4 b) {
    U4 h = (a * 374761393u) ^ (b * 668265263u);
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    const F4 high = __builtin_convertvector(I4(h >> 16), F4) * 65536.0f;
    const F4 low = __builtin_convertvector(I4(h & 0xFFFFu), F4);
    return (high + low) * 0x1p-32f;
}

// The lattice values at the four corners of each lane's cell, kept from one call to the next:
// neighbouring points of a run mostly fall into the cells of the points before them, and a cell's
// values, pure functions of its corners, are then not hashed again.
struct LatticeCells {
    U4 ix = {};
    U4 iy = {};
    F4 q00 = {}, q10 = {}, q01 = {}, q11 = {};
    bool filled = false;
};

F4 value_noise4(F4 x, F4 y, LatticeCells& cells) {
    const F4 fx0 = floor4(x);
    const F4 fy0 = floor4(y);
    const U4 ix = U4(saturate4(fx0));
    const U4 iy = U4(saturate4(fy0));
    const I4 same = (ix == cells.ix) & (iy == cells.iy);
    if (!cells.filled || !(same[0] & same[1] & same[2] & same[3])) {
        cells = {.ix = ix,
                 .iy = iy,
                 .q00 = hash4(ix, iy),
                 .q10 = hash4(ix + 1u, iy),
                 .q01 = hash4(ix, iy + 1u),
                 .q11 = hash4(ix + 1u, iy + 1u),
                 .filled = true};
    }
    const F4 fx = x - fx0;
    const F4 fy = y - fy0;
    const F4 sx = fx * fx * (3.0f - 2.0f * fx);
    const F4 sy = fy * fy * (3.0f - 2.0f * fy);
    const F4 a = cells.q00 + (cells.q10 - cells.q00) * sx;
    const F4 b = cells.q01 + (cells.q11 - cells.q01) * sx;
    return a + (b - a) * sy;
}

// One fbm's lattice cells along a run, an entry per octave.
template <std::size_t octaves>
using OctaveCells = std::array<LatticeCells, octaves>;

template <std::size_t octaves>
F4 fbm4(F4 x, F4 y, OctaveCells<octaves>& cells) {
    float frequency = 1.0f;
    float weight = 0.5f;
    F4 sum = {};
    float total = 0.0f;
    for (std::size_t i = 0; i < octaves; ++i) {
        sum += value_noise4(x * frequency, y * frequency, cells[i]) * weight;
        total += weight;
        frequency *= 2.03f;
        weight *= 0.5f;
    }
    return sum / total;
}

// The three noises of the dunes' height at a point, each 0..1.
struct DunesNoise {
    float warp = 0.0f;      // bends the crests
    float strength = 0.0f;  // of the crests
    float relief = 0.0f;    // the slow rolls
};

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
        const float sx = x + shift_;
        const float sz = z + 0.7f * shift_;
        const DunesNoise noise{.warp = math::fbm(0.006f * sx, 0.006f * sz, 3),
                               .strength = math::fbm(0.01f * sx + 7.0f, 0.01f * sz, 2),
                               .relief = math::fbm(0.003f * sx, 0.003f * sz, 3)};
        return height_from(x, z, sx, sz, noise);
    }

    // Four points at a time through the lanes, the rest one by one; each noise keeps its lattice
    // cells along the run.
    void heights(std::span<const float> x, std::span<const float> z, std::span<float> out) const override {
        OctaveCells<3> warp_cells;
        OctaveCells<2> strength_cells;
        OctaveCells<3> relief_cells;
        std::size_t k = 0;
        for (; k + 4 <= out.size(); k += 4) {
            const F4 xs = {x[k], x[k + 1], x[k + 2], x[k + 3]};
            const F4 zs = {z[k], z[k + 1], z[k + 2], z[k + 3]};
            const F4 sx = xs + shift_;
            const F4 sz = zs + 0.7f * shift_;
            const F4 warp = fbm4(0.006f * sx, 0.006f * sz, warp_cells);
            const F4 strength = fbm4(0.01f * sx + 7.0f, 0.01f * sz, strength_cells);
            const F4 relief = fbm4(0.003f * sx, 0.003f * sz, relief_cells);
            for (std::size_t l = 0; l < 4; ++l) {
                const DunesNoise noise{.warp = warp[l], .strength = strength[l], .relief = relief[l]};
                out[k + l] = height_from(xs[l], zs[l], sx[l], sz[l], noise);
            }
        }
        for (; k < out.size(); ++k) out[k] = height(x[k], z[k]);
    }

private:
    // The height at (x, z), shifted (sx, sz), from its noises.
    float height_from(float x, float z, float sx, float sz, const DunesNoise& noise) const {
        const DunesParams& p = p_;
        const float warp = (noise.warp - 0.5f) * 140.0f;
        const float ridge =
            std::pow(1.0f - std::fabs(std::sin(0.035f * (0.8f * sx + 0.6f * sz + warp))), 1.7f);
        const float dunes = p.dune_height * ridge * (noise.strength + 0.4f);
        const float ripples = 0.05f * std::sin(0.9f * (0.9f * sx + 0.5f * sz + 0.1f * warp));

        const float centre_distance = std::sqrt(x * x + z * z);
        const float pan =
            math::smoothstep(p.flat_radius, std::max(p.blend_radius, p.flat_radius + 1.0f), centre_distance);
        const float open = (0.2f + 0.8f * std::min(pan, road_grade(x, z))) * (ripples + dunes) +
                           relief_of(noise.relief, p.relief);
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
