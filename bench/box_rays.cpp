// Sight lines from one eye to 256 points among 64 turned boxes: each line against each box through
// the solid's own ray test, beside the same through boxes kept for rays from that eye.
#include "physics/box_rays.h"
#include "physics/solid.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvale {
namespace {

constexpr int box_count = 64;
constexpr int line_count = 256;
const Vec3 eye(0.0f, 1.6f, 0.0f);

struct Scene {
    std::vector<Solid> boxes;
    std::vector<Vec3> lines;  // from the eye to each point

    Scene() {
        for (int i = 0; i < box_count; ++i) {
            const float heading = 0.1f * float(i);
            const Vec3 at(20.0f * std::sin(heading), 1.0f, 20.0f * std::cos(heading));
            boxes.push_back(Solid::new_box(glm::rotate(glm::translate(Mat4(1.0f), at), 0.3f * float(i),
                                                       Vec3(0.0f, 1.0f, 0.0f)),
                                           Vec3(0.0f), Vec3(0.6f, 1.0f, 0.6f))
                                .value());
        }
        for (int i = 0; i < line_count; ++i) {
            const float heading = 0.025f * float(i);
            lines.push_back(Vec3(30.0f * std::sin(heading), 1.6f, 30.0f * std::cos(heading)) - eye);
        }
    }
};

void BM_BoxRaysBySolid(benchmark::State& state) {
    const Scene scene;
    for (auto _ : state) {
        std::uint32_t hits = 0;
        for (const Vec3 d : scene.lines) {
            for (const Solid& box : scene.boxes) hits += box.ray_distance(eye, d, 1.0f, false).hit ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * box_count * line_count);
}
BENCHMARK(BM_BoxRaysBySolid);

// The boxes kept afresh each time, as the aim keeps them for each aimer.
void BM_BoxRaysKept(benchmark::State& state) {
    const Scene scene;
    physics::BoxRays rays;
    for (auto _ : state) {
        rays.reset(eye);
        for (const Solid& box : scene.boxes) rays.add(box);
        std::uint32_t hits = 0;
        for (const Vec3 d : scene.lines) {
            for (std::uint32_t slot = 0; slot < box_count; ++slot)
                hits += rays.ray_distance(slot, d, 1.0f, false).hit ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * box_count * line_count);
}
BENCHMARK(BM_BoxRaysKept);

}  // namespace
}  // namespace korvale
