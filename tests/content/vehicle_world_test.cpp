// The bundled truck and gun buggy in the bundled Dunes map, headless: the player boards the truck and
// drives it, and a burning buggy blows up, throws its rider out with the crew blast and comes to rest.

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace korvale {
namespace {

const std::filesystem::path bundled_content = std::filesystem::path(KORVALE_FIXTURES) / ".." / ".." / "content";
constexpr float dt = 1.0f / 240.0f;

template <class M>
M* module_of(Actor* actor) {
    if (actor == nullptr) return nullptr;
    for (ActorModule& m : actor->modules) {
        if (auto* found = dynamic_cast<M*>(m.module.get())) return found;
    }
    return nullptr;
}

struct Dunes {
    World world;

    Dunes() {
        ContentReaders readers;
        readers.mesh = &mesh_asset::read_description;
        readers.anim_graph = anim_graph::read_asset;
        readers.particle_effect = particles::read_effect_shared;
        world.content = assets::scan_content(bundled_content, readers);
        EXPECT_TRUE(world.content.problems.empty()) << world.content.problems.front();
        const Result<MeshData> drawable = world.load_map(bundled_content / "Maps" / "Dunes.map.ron");
        EXPECT_TRUE(drawable.ok()) << drawable.error();
    }
    Actor* actor(std::string_view name) {
        for (Actor& a : world.actors.actors()) {
            if (!a.gone && a.object < world.objects.size() && world.objects[a.object].name == name) return &a;
        }
        return nullptr;
    }
    Actor* player() { return world.actors.get(world.players.at(0).actor); }
    // Steps with the player's controls; one-shot presses act in the first step only.
    void run(float seconds, Controls controls = {}) {
        const int steps = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < steps; ++i) {
            play::merge_controls(world.players, 0, controls, false);
            world.step_actors(dt);
            controls.interact = 0;
        }
    }
    // Puts the player on the ground beside a vehicle's left (+X) side, facing it.
    void stand_beside(const content::VehicleMovement& v) {
        const content::VehicleBody& b = v.body();
        const Vec3 left(std::cos(b.yaw), 0.0f, -std::sin(b.yaw));
        const Vec3 at = b.position + left * 2.4f;
        for (ActorModule& m : player()->modules) m.module->place_at(Vec3(at.x, world::ground_height(*world.ground, at.x, at.z), at.z), b.yaw - 1.5707963f);
    }
};

TEST(VehicleInDunes, ThePlayerBoardsTheTruckAndDrivesAndTurnsIt) {
    Dunes d;
    Actor* truck = d.actor("truck");
    auto* v = module_of<content::VehicleMovement>(truck);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(module_of<content::VehicleMovement>(d.actor("gun buggy")), nullptr);
    // It stands settled on the camp's level ground.
    EXPECT_NEAR(v->body().pitch, 0.0f, 0.01f);
    for (const content::VehicleWheel& w : v->body().wheels) EXPECT_TRUE(w.grounded);

    d.stand_beside(*v);
    Controls interact;
    interact.interact = 1;
    d.run(0.1f, interact);
    ASSERT_TRUE(d.player()->seat) << "the player didn't get in";
    EXPECT_EQ(d.player()->seat->seat_index, 0u);
    d.run(1.5f);  // getting in
    ASSERT_EQ(d.player()->seat->ride_stage, ride_stage::seated);

    const Vec3 start = v->body().position;
    const float yaw = v->body().yaw;
    Controls drive;
    drive.throttle = 1.0f;
    d.run(3.0f, drive);  // the desert's boulders begin some 45 m out that way
    EXPECT_GT(v->body().speed, 8.0f);
    EXPECT_GT(glm::length(v->body().position - start), 10.0f);
    drive.steer = 1.0f;
    d.run(2.0f, drive);
    EXPECT_LT(v->body().yaw, yaw - 0.5f);  // turning right lowers the yaw
    EXPECT_LT(v->fuel(), 400.0f);
    EXPECT_TRUE(d.player()->seat);
}

TEST(VehicleInDunes, ABurningBuggyBlowsUpThrowsItsRiderOutAndComesToRest) {
    Dunes d;
    Actor* buggy = d.actor("gun buggy");
    auto* v = module_of<content::VehicleMovement>(buggy);
    ASSERT_NE(v, nullptr);
    d.stand_beside(*v);
    Controls interact;
    interact.interact = 1;
    d.run(0.1f, interact);
    ASSERT_TRUE(d.player()->seat);
    d.run(1.5f);
    auto* health = module_of<content::Health>(d.player());
    ASSERT_NE(health, nullptr);
    const float before = health->left();

    v->durability_for_test().left = 0.25f * v->durability().max;  // below fire_below: it burns
    ASSERT_TRUE(v->burning());
    d.run(12.0f);  // 30 durability at 3 a second
    ASSERT_TRUE(v->is_down());
    EXPECT_FALSE(d.player()->seat) << "the rider is thrown out of the wreck";
    EXPECT_LE(health->left(), before - 20.0f);  // the crew blast (and the blast itself)
    d.run(35.0f);
    EXPECT_TRUE(v->at_rest());
}

}  // namespace
}  // namespace korvale
