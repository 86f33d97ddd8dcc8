// The bundled truck and gun buggy in the bundled Dunes map, headless: the player boards the truck and
// drives it, and a burning buggy blows up, throws its rider out with the crew blast and comes to rest;
// the truck tows its fuel trailer round a loop and up a dune, and unhitches and hitches it again.

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "content/Code/Modules/Health.h"
#include "content/Code/Modules/TrailerMovement.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "game/world/world.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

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
            controls.interact = controls.hitch = 0;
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

// A point of a module's object space in the world now.
Vec3 world_point(const ModuleRuntime& m, Vec3 local) {
    return Vec3(m.transform(1.0f).value() * glm::vec4(local, 1.0f));
}

// The truck with its fuel trailer, the player at the wheel.
struct TruckAndTrailer {
    Dunes d;
    Actor* truck_actor = d.actor("truck");
    Actor* trailer_actor = d.actor("fuel trailer");
    content::VehicleMovement* truck = module_of<content::VehicleMovement>(truck_actor);
    content::TrailerMovement* trailer = module_of<content::TrailerMovement>(trailer_actor);

    bool ready() const { return truck != nullptr && trailer != nullptr; }
    void board() {
        d.stand_beside(*truck);
        Controls interact;
        interact.interact = 1;
        d.run(0.1f, interact);
        d.run(1.5f);
    }
    bool hitched() const { return trailer_actor->towed_by && trailer_actor->towed_by->index == truck_actor->index; }
    // How far the kingpin is from the tow point, horizontally.
    float gap() const {
        const Vec3 pin = world_point(*trailer, *trailer->kingpin()), tow = world_point(*truck, *truck->tow_point());
        return std::hypot(pin.x - tow.x, pin.z - tow.z);
    }
    // Both moved to stand at a point facing yaw, the trailer hitched behind.
    void park(Vec3 at, float yaw) {
        World& w = d.world;
        for (ActorModule& m : truck_actor->modules) m.module->place_at(Vec3(at.x, world::ground_height(*w.ground, at.x, at.z), at.z), yaw);
        const Vec3 behind = at - Vec3(std::sin(yaw), 0.0f, std::cos(yaw)) * (1.25f + trailer->kingpin()->z);
        for (ActorModule& m : trailer_actor->modules)
            m.module->place_at(Vec3(behind.x, world::ground_height(*w.ground, behind.x, behind.z), behind.z), yaw);
    }
};

TEST(TrailerInDunes, TheTruckTowsItRoundALoopItsKingpinOnTheTowPoint) {
    TruckAndTrailer t;
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(t.hitched()) << "the map tows it by the truck";
    t.d.run(0.05f);
    EXPECT_LT(t.gap(), 0.01f);
    t.board();
    ASSERT_TRUE(t.d.player()->seat);

    // On the camp's level ground south of the crates, facing -X: a left loop stays clear of them.
    t.park(Vec3(0.0f, 0.0f, -22.0f), -1.5707963f);
    t.d.run(0.5f);
    EXPECT_LT(t.gap(), 0.01f);
    const float yaw = t.truck->body().yaw;
    const Vec3 start = t.trailer->state().position;
    Controls drive;
    drive.throttle = 0.6f;
    drive.steer = -1.0f;
    float worst = 0.0f, turned = 0.0f, trailer_yaw = t.trailer->state().yaw;
    const int steps = static_cast<int>(std::lround(14.0f / dt));
    for (int i = 0; i < steps; ++i) {
        t.d.run(dt, drive);
        worst = std::max(worst, t.gap());
        turned += content::vehicle::wrap(t.trailer->state().yaw - trailer_yaw);
        trailer_yaw = t.trailer->state().yaw;
    }
    EXPECT_GT(t.truck->body().yaw - yaw, 6.3f) << "the truck went round";
    EXPECT_GT(turned, 6.0f) << "and the trailer with it";
    EXPECT_LT(worst, 0.05f) << "the kingpin stays on the tow point";
    EXPECT_TRUE(t.trailer->state().hitched);
    EXPECT_GT(glm::distance(start, t.trailer->state().position), 3.0f);
}

TEST(TrailerInDunes, TheHitchKeyLeavesItOnItsLegsAndHitchesItAgain) {
    TruckAndTrailer t;
    ASSERT_TRUE(t.ready());
    t.board();
    t.park(Vec3(0.0f, 0.0f, -22.0f), -1.5707963f);
    t.d.run(0.5f);
    const Vec3 spot = t.truck->body().position;
    const float yaw = t.truck->body().yaw;
    const Vec3 ground_spot(spot.x, world::ground_height(*t.d.world.ground, spot.x, spot.z), spot.z);

    Controls hitch;
    hitch.hitch = 1;
    t.d.run(0.1f, hitch);
    EXPECT_FALSE(t.hitched());
    const Vec3 left_at = t.trailer->state().position;
    t.d.run(2.0f);
    EXPECT_LT(glm::distance(Vec2(t.trailer->state().position.x, t.trailer->state().position.z), Vec2(left_at.x, left_at.z)), 0.01f)
        << "the truck under its nose doesn't push it away";
    const Vec3 pin = world_point(*t.trailer, *t.trailer->kingpin());
    EXPECT_NEAR(pin.y - world::ground_height(*t.d.world.ground, pin.x, pin.z), 1.45f, 0.03f) << "up on its legs";
    EXPECT_FALSE(t.trailer->state().hitched);
    EXPECT_EQ(t.truck_actor->tow_load, Vec3(0.0f));
    EXPECT_TRUE(t.trailer->at_rest());

    // The truck drives off without it.
    const Vec3 standing = t.trailer->state().position;
    Controls drive;
    drive.throttle = 0.6f;
    t.d.run(2.0f, drive);
    EXPECT_GT(glm::distance(t.truck->body().position, spot), 4.0f);
    EXPECT_LT(glm::distance(t.trailer->state().position, standing), 0.01f);

    // Back under its kingpin, the key hitches it again; its nose comes down onto the fifth wheel and
    // it follows the truck away.
    t.d.run(3.0f);  // rolled to a stop
    for (ActorModule& m : t.truck_actor->modules) m.module->place_at(ground_spot, yaw);
    t.d.run(0.5f);
    t.d.run(0.1f, hitch);
    ASSERT_TRUE(t.hitched());
    t.d.run(1.5f);
    const Vec3 tow = world_point(*t.truck, *t.truck->tow_point());
    EXPECT_NEAR(world_point(*t.trailer, *t.trailer->kingpin()).y, tow.y, 0.02f);
    EXPECT_LT(t.gap(), 0.01f);
    t.d.run(2.0f, drive);
    EXPECT_GT(glm::distance(t.trailer->state().position, standing), 2.0f);
    EXPECT_LT(t.gap(), 0.05f);
}

// The heading out of the camp whose ground rises most between 24 m and 44 m from the centre, with
// no stretch steeper than the truck can drive.
// A smooth climb to drive up: where it starts and its heading. The camp stands on the town's level
// plateau, so the climbs are looked for from the camp and from points round it out in the dunes.
struct Climb {
    Vec3 from{0.0f};
    float heading = 0.0f;
};

Climb smooth_climb(const grid::Ground& ground) {
    Climb best;
    float best_rise = -1e9f;
    std::vector<Vec3> centres = {Vec3(0.0f)};
    for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * 6.2831853f / 8.0f;
        centres.push_back(Vec3(std::sin(a), 0.0f, std::cos(a)) * 170.0f);
    }
    for (const Vec3& c : centres) {
        for (int i = 0; i < 32; ++i) {
            const float h = static_cast<float>(i) * 6.2831853f / 32.0f;
            const Vec3 d(std::sin(h), 0.0f, std::cos(h));
            const auto height = [&](float r) { return world::ground_height(ground, c.x + d.x * r, c.z + d.z * r); };
            float steepest = 0.0f;
            for (float r = 24.0f; r < 44.0f; r += 1.0f) steepest = std::max(steepest, std::abs(height(r + 1.0f) - height(r)));
            const float rise = height(44.0f) - height(24.0f);
            if (steepest < 0.3f && rise > best_rise) {
                best_rise = rise;
                best = {c, h};
            }
        }
    }
    return best;
}

TEST(TrailerInDunes, TheTruckClimbsSlowerTowingItThanAlone) {
    struct Run {
        Vec3 start{0.0f};
        Vec3 end{0.0f};
        float load_ahead = 0.0f;  // the most the tow load pulled the truck along its heading
        float load_behind = 0.0f;
    };
    auto climb = [](bool towing) {
        TruckAndTrailer t;
        Run out;
        if (!t.ready()) return out;
        t.board();
        const Climb climb_at = smooth_climb(*t.d.world.ground);
        const float h = climb_at.heading;
        const Vec3 d(std::sin(h), 0.0f, std::cos(h));
        t.park(climb_at.from + d * 22.0f, h);
        if (!towing) {
            t.trailer_actor->towed_by.reset();
            t.truck_actor->tow_load = Vec3(0.0f);
            const Vec3 away = climb_at.from - d * 22.0f;
            for (ActorModule& m : t.trailer_actor->modules)
                m.module->place_at(Vec3(away.x, world::ground_height(*t.d.world.ground, away.x, away.z), away.z), h);
        }
        t.d.run(0.5f);
        out.start = t.truck->body().position;
        Controls drive;
        drive.throttle = 1.0f;
        const int steps = static_cast<int>(std::lround(5.0f / dt));
        for (int i = 0; i < steps; ++i) {
            t.d.run(dt, drive);
            const float along = glm::dot(t.truck_actor->tow_load, d);
            out.load_ahead = std::max(out.load_ahead, along);
            out.load_behind = std::min(out.load_behind, along);
        }
        out.end = t.truck->body().position;
        return out;
    };
    const Run alone = climb(false), towing = climb(true);
    ASSERT_GT(alone.end.y - alone.start.y, 1.0f) << "the way out climbs";
    EXPECT_LT(glm::distance(towing.end, towing.start) + 3.0f, glm::distance(alone.end, alone.start));
    EXPECT_LT(towing.end.y - towing.start.y, alone.end.y - alone.start.y);
    EXPECT_LT(towing.load_behind, -1.0f) << "the load holds it back";
    EXPECT_LE(towing.load_ahead, 0.0f);
    EXPECT_EQ(alone.load_behind, 0.0f);
}

}  // namespace
}  // namespace korvale
