// The seats of the bundled Dunes vehicles from the player's eyes, on a local game's world: the player
// walks up, gets in, moves along the seats with the seat key, and the play camera follows as the game
// runs it each frame. Manning the gun buggy's gun puts the camera over the gunner's shoulder, above
// the hull and the gun, and opens the gunner's HUD until the player gets off.

#include "../host/dunes_fixture.h"

#include "content/Code/Modules/SailMovement.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "game/play/play_camera.h"
#include "game/play/play_step.h"
#include "game/play/ui_presenter.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace korvale {
namespace {

constexpr float dt = 1.0f / 60.0f;

using named_actors::actor_named;
using named_actors::module_of;

// The actor's placement, from the first of its modules that has one.
std::optional<Mat4> transform_of(const Actor& actor) {
    for (const ActorModule& m : actor.modules)
        if (std::optional<Mat4> at = m.module->transform(1.0f)) return at;
    return std::nullopt;
}

// The vehicle's hull spheres where they are now.
std::vector<Sphere> hull_of(Actor& vehicle) {
    std::vector<Sphere> out;
    const std::optional<Mat4> at = transform_of(vehicle);
    if (!at) return out;
    std::vector<Sphere> own;
    if (const auto* v = module_of<content::VehicleMovement>(&vehicle)) own = v->bump_spheres();
    if (const auto* s = module_of<content::SailMovement>(&vehicle)) own = s->spheres();
    for (const Sphere& s : own) out.push_back(Sphere{Vec3(*at * glm::vec4(s.centre, 1.0f)), s.radius});
    return out;
}

bool lists(const std::vector<std::string>& screens, const std::string& name) {
    return std::find(screens.begin(), screens.end(), name) != screens.end();
}

// The started Dunes world of a local game, its player and a play camera that follows it.
struct SeatedPlayer {
    World world = dunes_test::host_world(dunes_test::source_world(true));
    PlayCamera cam;

    Actor* walker() { return world.actors.get(world.players.at(0).actor); }

    // One frame: the actors step with the player's controls, then the camera follows, turned by
    // `yaw` radians of mouse.
    void frame(const Controls& c = {}, float yaw = 0.0f) {
        play::merge_controls(world.players, 0, c, false);
        world.step_actors(dt);
        cam.follow(world, dt, yaw, 0.0f, Input{}, false);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // Stands the player at `door` (in the vehicle's own frame, facing its left) and presses the use
    // key; true once it sits in the seat named `seat` (after `seat_presses` presses of the seat key),
    // settled in it. Waits at most 10 s for each stage.
    bool sit_in(const std::string& vehicle, Vec3 door, int seat_presses, const std::string& seat) {
        Actor* car = actor_named(world, vehicle);
        const std::optional<Mat4> at = car != nullptr ? transform_of(*car) : std::nullopt;
        if (!at) return false;
        const Vec3 side(*at * glm::vec4(door, 1.0f));
        const Vec3 ground(side.x, world::ground_height(*world.ground, side.x, side.z), side.z);
        const Vec3 right = Vec3((*at)[0]);
        for (ActorModule& m : walker()->modules) m.module->place_at(ground, std::atan2(-right.x, -right.z));
        cam.reset(world);
        Controls get_in;
        get_in.interact = 1;
        frame(get_in);
        if (!settled()) return false;
        for (int i = 0; i < seat_presses; ++i) {
            Controls next;
            next.seat = 1;
            frame(next);
            if (!settled()) return false;
        }
        frames(60);  // the camera eases onto the seat's view
        const Actor* a = walker();
        return a->seat && a->seat->vehicle.index == car->index && a->seat->seat.name == seat;
    }
    // Waits (10 s at most) until the player sits still in a seat.
    bool settled() {
        for (int i = 0; i < 600; ++i) {
            const Actor* a = walker();
            if (a->seat && a->seat->ride_stage == ride_stage::seated) return true;
            frame();
        }
        return false;
    }
};

const Vec3 beside_buggy(2.4f, 0.0f, 0.0f);

TEST(GunnerSeat, TheCameraLooksOverTheGunnersShoulderAboveTheHullWhereverTheGunTurns) {
    SeatedPlayer game;
    ASSERT_TRUE(game.sit_in("gun buggy", beside_buggy, 1, "gunner"))
        << "the player never manned the buggy's gun";
    Actor* buggy = actor_named(game.world, "gun buggy");
    ASSERT_TRUE(game.walker()->seat->holds_itself) << "the gunner poses itself on the turret";
    const Seat& seat = game.walker()->seat->seat;
    ASSERT_TRUE(seat.shoulder_camera);

    struct Case {
        const char* name;
        float turn;  // radians of mouse turned on from the case before
    };
    const Case cases[] = {{"ahead", 0.0f},
                          {"a quarter turn round", 1.5f},
                          {"half a turn round", 1.6f},
                          {"three quarters round", 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 20; ++i) game.frame({}, c.turn / 20.0f);
        game.frames(60);
        const Vec3 eye = game.cam.camera(game.world).eye;
        const Vec3 pivot(game.world.actor_matrix(buggy->index, seat.joint, game.world.step_fraction)[3]);
        // Above where the gunner stands, by most of the seat's camera height.
        EXPECT_GT(eye.y, pivot.y + 0.8f * seat.shoulder_camera->y);
        // Clear of the hull: outside every one of the buggy's spheres.
        for (const Sphere& s : hull_of(*buggy)) EXPECT_GT(glm::distance(eye, s.centre), s.radius);
        // Behind the pivot along the look, so the guns are in front of the eye, not around it.
        const Vec3 look = glm::normalize(game.cam.camera(game.world).look_at - eye);
        EXPECT_GT(glm::dot(pivot - eye, look), 1.0f);
    }
}

TEST(GunnerSeat, TheGunnersHudIsOpenOnlyWhileThePlayerMansTheGun) {
    SeatedPlayer game;
    ASSERT_TRUE(game.sit_in("gun buggy", beside_buggy, 0, "driver"));
    EXPECT_FALSE(lists(play::listed_screens(game.world, 0), "GunnerHud")) << "the driver has no gun sight";
    Controls next;
    next.seat = 1;
    game.frame(next);
    ASSERT_TRUE(game.settled());
    ASSERT_EQ(game.walker()->seat->seat.name, "gunner");
    EXPECT_TRUE(lists(play::listed_screens(game.world, 0), "GunnerHud"));

    Controls get_off;
    get_off.interact = 1;
    game.frame(get_off);
    for (int i = 0; i < 600 && game.walker()->seat; ++i) game.frame();
    ASSERT_FALSE(game.walker()->seat) << "the player never got off";
    EXPECT_FALSE(lists(play::listed_screens(game.world, 0), "GunnerHud"));
}

TEST(GunnerSeat, EverySeatOfTheCampsVehiclesIsSeenFromOutsideTheHull) {
    struct Case {
        const char* vehicle;
        Vec3 door;  // where the player stands to get in, in the vehicle's frame
        int seat_presses;
        const char* seat;
    };
    const Case cases[] = {
        {"truck", Vec3(2.4f, 0.0f, 0.0f), 0, "driver"},
        {"truck", Vec3(2.4f, 0.0f, 0.0f), 1, "passenger"},
        {"gun buggy", beside_buggy, 0, "driver"},
        {"sand sailer", Vec3(0.95f, 0.0f, -3.0f), 0, "driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vehicle) + ", " + c.seat);
        SeatedPlayer game;
        ASSERT_TRUE(game.sit_in(c.vehicle, c.door, c.seat_presses, c.seat)) << "the player never sat there";
        Actor* vehicle = actor_named(game.world, c.vehicle);
        const std::vector<Sphere> hull = hull_of(*vehicle);
        ASSERT_FALSE(hull.empty());
        for (const float turn : {0.0f, 1.6f, 1.6f, 1.6f}) {
            for (int i = 0; i < 20; ++i) game.frame({}, turn / 20.0f);
            game.frames(60);
            const Vec3 eye = game.cam.camera(game.world).eye;
            for (const Sphere& s : hull_of(*vehicle)) EXPECT_GT(glm::distance(eye, s.centre), s.radius);
            EXPECT_GT(eye.y, transform_of(*vehicle).value()[3].y + 1.0f)
                << "the eye looks down on the vehicle";
        }
    }
}

}  // namespace
}  // namespace korvale
