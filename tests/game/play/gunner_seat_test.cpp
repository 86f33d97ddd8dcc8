// The seats of the bundled Dunes vehicles from the player's eyes, on a local game's world: the player
// walks up, gets in, moves along the seats with the seat key, and the play camera follows as the game
// runs it each frame. Manning the gun buggy's gun puts the camera over the gunner's shoulder, above
// the hull and the gun, and opens the gunner's HUD until the player gets off.

#include "../host/dunes_fixture.h"

#include "content/Code/Modules/VehicleMovement.h"
#include "game/play/play_camera.h"
#include "game/play/play_step.h"
#include "game/play/ui_presenter.h"
#include "tests/support/named_actors.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvale {
namespace {

constexpr float dt = 1.0f / 60.0f;

using named_actors::actor_named;
using named_actors::module_of;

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

    // Stands the player 2.4 m off the vehicle's side and presses the use key; true once it sits in
    // the seat named `seat` (after `seat_presses` presses of the seat key), settled in it. Waits at
    // most 10 s for each stage.
    bool sit_in(const std::string& vehicle, int seat_presses, const std::string& seat) {
        Actor* car = actor_named(world, vehicle);
        const content::VehicleMovement* v = module_of<content::VehicleMovement>(car);
        if (v == nullptr) return false;
        const content::VehicleBody& b = v->body();
        const Vec3 door = b.position + Vec3(std::cos(b.yaw), 0.0f, -std::sin(b.yaw)) * 2.4f;
        const Vec3 ground(door.x, world::ground_height(*world.ground, door.x, door.z), door.z);
        for (ActorModule& m : walker()->modules) m.module->place_at(ground, b.yaw - 1.5707963f);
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

TEST(GunnerSeat, TheCameraLooksOverTheGunnersShoulderAboveTheHullWhereverTheGunTurns) {
    SeatedPlayer game;
    ASSERT_TRUE(game.sit_in("gun buggy", 1, "gunner")) << "the player never manned the buggy's gun";
    Actor* buggy = actor_named(game.world, "gun buggy");
    const content::VehicleMovement* v = module_of<content::VehicleMovement>(buggy);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(game.walker()->seat->holds_itself) << "the gunner poses itself on the turret";
    const Seat& seat = game.walker()->seat->seat;
    ASSERT_TRUE(seat.shoulder_camera);

    struct Case {
        const char* name;
        float turn;  // radians of mouse turned before looking
    };
    const Case cases[] = {{"ahead", 0.0f}, {"to the right", 1.5f}, {"behind", 1.6f}, {"to the left", 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 20; ++i) game.frame({}, c.turn / 20.0f);
        game.frames(60);
        const Vec3 eye = game.cam.camera(game.world).eye;
        const Vec3 pivot(game.world.actor_matrix(buggy->index, seat.joint, game.world.step_fraction)[3]);
        // Above where the gunner stands, by most of the seat's camera height.
        EXPECT_GT(eye.y, pivot.y + 0.8f * seat.shoulder_camera->y);
        // Clear of the hull: outside every one of the buggy's bump spheres.
        const Mat4 body = *v->transform(game.world.step_fraction);
        for (const Sphere& s : v->bump_spheres())
            EXPECT_GT(glm::distance(eye, Vec3(body * glm::vec4(s.centre, 1.0f))), s.radius);
        // Behind the pivot along the look, so the guns are in front of the eye, not around it.
        const Vec3 look = glm::normalize(game.cam.camera(game.world).look_at - eye);
        EXPECT_GT(glm::dot(pivot - eye, look), 1.0f);
    }
}

TEST(GunnerSeat, TheGunnersHudIsOpenOnlyWhileThePlayerMansTheGun) {
    SeatedPlayer game;
    ASSERT_TRUE(game.sit_in("gun buggy", 0, "driver"));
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

}  // namespace
}  // namespace korvale
