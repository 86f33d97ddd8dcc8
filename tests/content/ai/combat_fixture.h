#pragma once
// A scene for the fighting AI: the driven actor, scripted others (positions, headings, speeds, hurts,
// down flags, towers), optionally a flat 400 m ground with box solids for sight and search, and the
// world's shared AI memory.

#include "ai_fixture.h"

#include "assets/map_asset.h"
#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "grid/ground.h"
#include "grid/solid_set.h"
#include "input/controls.h"
#include "physics/solid.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale::ai_test {

inline float flat_height(float, float, std::uint32_t, const Params&) {
    return 0.0f;
}

struct Scene {
    AiContext ctx;
    MotionSample pose;
    FieldValues blackboard;
    SharedAiState memory;
    std::unique_ptr<grid::Ground> ground;
    std::vector<Solid> solids;
    std::optional<grid::SolidSet> set;

    explicit Scene(std::string own_name = "Guard", Vec3 position = Vec3(0.0f)) {
        ctx.dt = 1.0f / 60.0f;
        ctx.self.name = std::move(own_name);
        ctx.self.motion.position = position;
        pose.position = position;
        ctx.wielding = "Rifle";
        ctx.shared_ai_state = &memory;
    }
    // Another actor; the reference lives until the next call that adds one.
    ActorView& add(std::string name, Vec3 position, Vec3 heading = Vec3(0, 0, 1), float speed = 0.0f) {
        ActorView actor;
        actor.name = std::move(name);
        actor.motion = {.position = position, .heading = heading, .speed = speed};
        ctx.others.push_back(std::move(actor));
        return ctx.others.back();
    }
    ActorView* find(std::string_view name) {
        if (ctx.self.name == name) return &ctx.self;
        for (ActorView& a : ctx.others) {
            if (a.name == name) return &a;
        }
        return nullptr;
    }
    // `victim` (the driven actor or another) was last hurt by `attacker`.
    Scene& hurt(std::string_view victim, std::string attacker, float age, float harm,
                bool by_player = false) {
        find(victim)->last_hit = ActorLastHitView{.attacker = std::move(attacker),
                                                  .seconds_ago = age,
                                                  .total_damage = harm,
                                                  .by_player = static_cast<std::uint8_t>(by_player ? 1 : 0)};
        return *this;
    }
    Scene& at(Vec3 position, Vec3 heading = Vec3(0, 0, 1), float speed = 0.0f) {
        pose = {.position = position, .heading = heading, .speed = speed};
        ctx.self.motion = pose;
        return *this;
    }
    // A flat ground with boxes (centre, half extents) that block sight and paths.
    Scene& world(std::vector<std::pair<Vec3, Vec3>> boxes = {}) {
        ground = std::make_unique<grid::Ground>(grid::Ground::from_generator(
            TerrainGeneratorEntry{.name = "test", .height = flat_height}, MapAsset{.terrain_size = 400.0f}));
        solids.clear();
        for (const auto& [centre, half] : boxes) {
            solids.push_back(Solid::new_box(glm::translate(Mat4(1.0f), centre), Vec3(0.0f), half).value());
        }
        set.emplace(grid::SolidSet::all(*ground, solids, nullptr));
        ctx.world = &*set;
        return *this;
    }
    BtTaskContext context() {
        return BtTaskContext{
            .mode = BtTaskContext::tick_mode, .view = ctx, .blackboard = blackboard, .pose = pose};
    }
};

}  // namespace korvale::ai_test
