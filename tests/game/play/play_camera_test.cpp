#include "game/play/play_camera.h"
#include "game/play/play_step.h"

#include "code/module_runtime.h"
#include "game/world/world.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <optional>

namespace korvale {
namespace {

// A module that stands where the test puts it.
class Mover final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{33, 1}; }
    void tick(TickContext&) override {}
    std::optional<MotionSample> motion(float) const override { return sample; }
    std::optional<Vec3> aim_camera_point() const override { return aim; }
    void seats(std::vector<Seat>& out) const override { out.insert(out.end(), seat_list.begin(), seat_list.end()); }
    MotionSample sample{};
    std::optional<Vec3> aim = {};
    std::vector<Seat> seat_list = {};
};

// What the camera follows: the player's actor on foot; a vehicle the player drives (the player's
// actor is then the vehicle); a vehicle the player's actor rides in another seat.
enum class Followed { walker, driven_vehicle, ridden_vehicle };

const char* name_of(Followed followed) {
    switch (followed) {
        case Followed::walker: return "walker";
        case Followed::driven_vehicle: return "driven vehicle";
        case Followed::ridden_vehicle: return "ridden vehicle";
    }
    return "";
}

// A world without ground: one player actor (a walker, a vehicle, or a walker seated in a vehicle)
// and on request a wall of static solids. `mover` moves what the camera follows.
struct CameraWorld {
    World world;
    Mover* mover = nullptr;
    PlayCamera cam;

    explicit CameraWorld(CameraSettings settings = {}, Followed followed = Followed::walker) {
        const bool vehicle = followed != Followed::walker;
        add_object(vehicle ? "buggy" : "walker", settings);
        Actor actor;
        actor.object = 0;
        auto module = std::make_unique<Mover>();
        mover = module.get();
        if (vehicle) mover->seat_list = {Seat{.name = "driver"}, Seat{.name = "gunner"}};
        actor.modules.push_back(ActorModule{.name = "Mover", .module = std::move(module)});
        if (followed == Followed::ridden_vehicle) {
            const ActorHandle buggy = world.actors.push(std::move(actor));
            add_object("walker", std::nullopt);
            actor = Actor{};
            actor.object = 1;
            actor.modules.push_back(ActorModule{.name = "Mover", .module = std::make_unique<Mover>()});
            actor.seat = SeatState{.vehicle = buggy, .seat_index = 1, .ride_stage = SeatState::seated};
        }
        actor.driver = PlayerDriver{.controller = vehicle ? "Buggy" : "Walker", .player_id = 0};
        const ActorHandle handle = world.actors.push(std::move(actor));
        Player player;
        player.actor = handle;
        world.players.emplace(0, std::move(player));
    }
    void add_object(const char* name, std::optional<CameraSettings> settings) {
        WorldObject object;
        object.name = name;
        object.camera = settings;
        world.objects.push_back(std::move(object));
    }
    // A wall across z = at, 20 m wide and tall, 0.5 m thick.
    void add_wall(float at) {
        const Result<Solid> wall =
            Solid::new_box(glm::translate(Mat4(1.0f), Vec3(0.0f, 0.0f, at)), Vec3(0.0f), Vec3(10.0f, 10.0f, 0.25f));
        ASSERT_TRUE(wall.ok());
        world.solids.push_back(wall.value());
        world.solid_grid.rebuild(grid::bounding_spheres(world.solids));
    }
    void clear_walls() {
        world.solids.clear();
        world.solid_grid.rebuild(grid::bounding_spheres(world.solids));
    }
    void run(int steps, float dt, float yaw = 0.0f, float pitch = 0.0f) {
        for (int i = 0; i < steps; ++i) cam.follow(world, dt, yaw, pitch, Input{}, false);
    }
    float eye_distance() const { return glm::distance(cam.eye, cam.pivot); }
};

void expect_near(Vec3 got, Vec3 want, float tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(PlayCamera, ResetStandsBehindTheObjectOrAboveTheOriginWithoutOne) {
    CameraWorld with;
    with.mover->sample = MotionSample{.position = Vec3(5.0f, 0.0f, 5.0f), .heading = Vec3(1.0f, 0.0f, 0.0f)};
    with.world.map_start_count = 3;
    with.cam.zoom = 4.0f;
    with.cam.reset(with.world);
    expect_near(with.cam.eye, Vec3(-5.0f, 4.5f, 5.0f), 1e-5f);
    expect_near(with.cam.pivot, Vec3(5.0f, 1.3f, 5.0f), 1e-5f);
    EXPECT_EQ(with.cam.zoom, 1.0f);
    EXPECT_EQ(with.cam.map_generation, 3u);
    EXPECT_TRUE(with.cam.initialised);
    const Camera c = with.cam.camera(with.world);
    expect_near(c.look_at, Vec3(5.0f, 1.3f, 5.0f), 1e-5f);
    EXPECT_EQ(c.fov, 60.0f);
    EXPECT_EQ(c.dither, 1);

    CameraWorld without;
    without.world.actors.actors()[0].driver = std::monostate{};
    without.cam.reset(without.world);
    without.run(10, 1.0f / 60.0f, 0.2f, 0.1f);  // no object: the follow keeps the state
    const Camera d = without.cam.camera(without.world);
    expect_near(d.eye, Vec3(0.0f, 40.0f, -60.0f), 0.0f);
    expect_near(d.look_at, Vec3(0.0f), 0.0f);
}

TEST(PlayCamera, SettlesBehindTheObjectAndSnapsAfterATeleport) {
    CameraWorld w;
    w.run(240, 1.0f / 60.0f);
    // Behind a +Z heading, 10 m back and 4.5 m up, looking at the pivot.
    expect_near(w.cam.eye, Vec3(0.0f, 4.5f, -10.0f), 0.05f);
    expect_near(w.cam.pivot, Vec3(0.0f, 1.3f, 0.0f), 1e-3f);
    EXPECT_GT(w.cam.look_direction.z, 0.9f);

    // 100 m away in one frame: no swoop, pivot and camera are there at once.
    w.mover->sample.position = Vec3(100.0f, 0.0f, 0.0f);
    w.run(1, 1.0f / 60.0f);
    expect_near(w.cam.pivot, Vec3(100.0f, 1.3f, 0.0f), 1e-3f);
    EXPECT_LT(glm::distance(w.cam.eye, Vec3(100.0f, 4.5f, -10.0f)), 1.0f);
}

TEST(PlayCamera, AWallPullsInAtOnceAndEasesOutOnlyAfterAWhile) {
    CameraWorld w;
    w.run(240, 1.0f / 60.0f);
    const float free = w.eye_distance();
    w.add_wall(-5.0f);  // between the pivot and the camera
    w.run(1, 1.0f / 60.0f);
    EXPECT_LT(w.cam.limit, 5.0f) << "the wall limit shrinks at once";
    w.run(30, 1.0f / 60.0f);
    EXPECT_LT(w.cam.eye.z, 0.0f);
    EXPECT_GT(w.cam.eye.z, -4.75f) << "the eye stays on the near side of the wall";

    w.clear_walls();
    const float pulled = w.eye_distance();
    w.run(18, 1.0f / 60.0f);  // 0.3 s: still held in
    EXPECT_NEAR(w.eye_distance(), pulled, 0.3f);
    w.run(240, 1.0f / 60.0f);
    EXPECT_NEAR(w.eye_distance(), free, 0.1f);
}

TEST(PlayCamera, AWallAtTheWalkersBackLeavesTheEyeOutsideTheHead) {
    // The walker faces +Z with its back 0.05 m from a wall's face (body radius 0.35); the camera,
    // drawn in by the wall, must keep the near plane's depth (0.3 m) clear of the head (a 0.15 m
    // sphere 1.67 m up) and of the wall, turned to the side by the mouse or not.
    for (const float turn : {0.0f, 0.6f, -1.2f}) {
        SCOPED_TRACE("mouse turn " + std::to_string(turn));
        CameraWorld w;
        w.add_wall(-0.65f);  // its face at z = -0.4
        w.run(1, 1.0f / 60.0f, turn);
        w.run(240, 1.0f / 60.0f);
        const Vec3 head(0.0f, 1.67f, 0.0f);
        EXPECT_GE(glm::distance(w.cam.eye, head), 0.45f)
            << "eye at " << w.cam.eye.x << ", " << w.cam.eye.y << ", " << w.cam.eye.z;
        EXPECT_GT(w.cam.eye.z, -0.4f) << "the eye stays on the walker's side of the wall";
        const Camera c = w.cam.camera(w.world);
        EXPECT_GT(glm::dot(glm::normalize(c.look_at - c.eye), glm::normalize(w.cam.pivot - c.eye)), 0.7f)
            << "it still looks at the walker";
    }
}

// A moving vehicle swings the camera back behind it; a walker turns to the camera instead, so on foot
// the camera holds the mouse's yaw (swinging after the walker would turn the view twice).
TEST(PlayCamera, RecenterSwingsBackBehindAMovingVehicleOnlyAndNeverWhenZero) {
    struct Case {
        const char* name;
        Followed followed;
        float recenter;
        bool swings_back;
    };
    const Case cases[] = {
        {"driven vehicle", Followed::driven_vehicle, 2.0f, true},
        {"ridden vehicle", Followed::ridden_vehicle, 2.0f, true},
        {"driven vehicle, recenter 0", Followed::driven_vehicle, 0.0f, false},
        {"walker", Followed::walker, 2.0f, false},
        {"walker, recenter 0", Followed::walker, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraWorld w(CameraSettings{.recenter = c.recenter}, c.followed);
        w.mover->sample.speed = 5.0f;
        w.run(120, 1.0f / 60.0f);
        w.run(10, 1.0f / 60.0f, 0.15f, 0.0f);  // turn the camera 1.5 rad away
        const float turned = w.cam.yaw_offset;
        EXPECT_GT(std::abs(turned), 1.0f);
        w.run(600, 1.0f / 60.0f);  // 10 s idle while moving
        if (c.swings_back) {
            EXPECT_LT(std::abs(w.cam.yaw_offset), 0.01f);
        } else {
            EXPECT_NEAR(w.cam.yaw_offset, turned, 1e-3f);
        }
    }
}

// Turned by the mouse, the camera looks the way it faces: the aim and the compass go where the view goes.
TEST(PlayCamera, TheLookDirectionTurnsWithTheMouse) {
    for (const float yaw : {0.0f, 0.15f, -0.25f}) {
        SCOPED_TRACE(yaw);
        CameraWorld w(CameraSettings{.recenter = 0.0f});
        w.run(120, 1.0f / 60.0f);
        w.run(10, 1.0f / 60.0f, yaw, 0.02f);
        w.run(60, 1.0f / 60.0f);
        const Vec3 seen = w.cam.pivot - w.cam.eye;
        const Vec3 way = glm::normalize(Vec3(seen.x, 0.0f, seen.z));
        const Vec3 look = w.cam.look_direction;
        expect_near(glm::normalize(Vec3(look.x, 0.0f, look.z)), way, 1e-3f);
        EXPECT_NEAR(glm::length(look), 1.0f, 1e-5f);
        EXPECT_LT(look.y, 0.0f) << "pitched down as the camera is";
    }
}

TEST(PlayCamera, PitchStopsAtItsLimits) {
    CameraWorld w;
    w.run(120, 1.0f / 60.0f);
    w.run(60, 1.0f / 60.0f, 0.0f, 0.2f);  // far up
    const Vec3 up = w.cam.orbit_point - w.cam.pivot;
    const float elevation = std::atan2(up.y, std::hypot(up.x, up.z));
    EXPECT_NEAR(elevation + w.cam.pitch_offset, 1.4f, 1e-3f);
    w.run(60, 1.0f / 60.0f, 0.0f, -0.2f);  // far down
    const Vec3 down = w.cam.orbit_point - w.cam.pivot;
    EXPECT_NEAR(std::atan2(down.y, std::hypot(down.x, down.z)) + w.cam.pitch_offset, -1.0f, 1e-3f);
    const Vec3 placed = camera::place_orbit(w.world, w.cam.pivot, w.cam.orbit_point, 0.0f, w.cam.pitch_offset);
    EXPECT_GE(std::atan2(placed.y, std::hypot(placed.x, placed.z)), -0.35f - 1e-4f);
}

TEST(PlayCamera, TheSightViewZoomsWithTheWheelUpToTheItem) {
    CameraWorld w;
    w.run(60, 1.0f / 60.0f);
    Input wheel;
    wheel.wheel = 1.0f;
    w.cam.follow(w.world, 1.0f / 60.0f, 0.0f, 0.0f, wheel, false);
    EXPECT_EQ(w.cam.zoom, 1.0f) << "no zoom without an item to look through";

    Actor& actor = w.world.actors.actors()[0];
    actor.held_item = HeldItem{.item = "Glass", .view_fov = 30.0f, .view_zoom = 2.0f, .view_height = 1.6f};
    const float steps[] = {1.25f, 1.5625f, 1.953125f, 2.0f};
    for (const float want : steps) {
        w.cam.follow(w.world, 1.0f / 60.0f, 0.0f, 0.0f, wheel, false);
        EXPECT_FLOAT_EQ(w.cam.zoom, want);
    }
    w.cam.follow(w.world, 1.0f / 60.0f, 0.0f, 0.0f, wheel, true);  // a screen takes the wheel
    EXPECT_FLOAT_EQ(w.cam.zoom, 2.0f);
    EXPECT_TRUE(w.cam.sight);
    expect_near(w.cam.eye, Vec3(0.0f, 1.6f, 0.0f), 1e-5f);
    const Camera c = w.cam.camera(w.world);
    EXPECT_FLOAT_EQ(c.fov, 15.0f);
    expect_near(c.look_at - c.eye, w.cam.look_direction, 1e-5f);

    // Leaving the sight points the orbit the way the sight looked, and unzooms.
    actor.held_item.reset();
    w.cam.follow(w.world, 1.0f / 60.0f, 0.0f, 0.0f, Input{}, false);
    EXPECT_FALSE(w.cam.sight);
    EXPECT_EQ(w.cam.zoom, 1.0f);
    EXPECT_TRUE(w.cam.yaw_set);
}

// The vehicle turns and the camera swings after it; the walker turns and the camera holds its yaw.
TEST(PlayCamera, FrameRateDoesNotChangeWhereItEnds) {
    for (const Followed followed : {Followed::driven_vehicle, Followed::ridden_vehicle, Followed::walker}) {
        SCOPED_TRACE(name_of(followed));
        CameraWorld a({}, followed);
        CameraWorld b({}, followed);
        for (CameraWorld* w : {&a, &b}) w->mover->sample = {.position = Vec3(0.0f), .heading = Vec3(1.0f, 0.0f, 0.0f)};
        a.cam.reset(a.world);
        b.cam.reset(b.world);
        for (CameraWorld* w : {&a, &b}) w->mover->sample = {.position = Vec3(3.0f, 0.0f, 2.0f), .heading = Vec3(0.0f, 0.0f, 1.0f)};
        a.run(60, 1.0f / 60.0f);
        b.run(120, 1.0f / 120.0f);
        expect_near(a.cam.eye, b.cam.eye, 0.15f);
        expect_near(a.cam.pivot, b.cam.pivot, 0.02f);
        if (followed == Followed::walker) {
            EXPECT_LT(a.cam.eye.x, 0.0f) << "still behind the first heading";
        }
    }
}

TEST(PlayCamera, AimingMovesOverTheShoulder) {
    CameraWorld w;
    w.run(120, 1.0f / 60.0f);
    w.mover->aim = Vec3(0.6f, 1.5f, 2.0f);  // side, height, back
    w.run(30, 1.0f / 60.0f);
    EXPECT_EQ(w.cam.aim_blend, 1.0f);
    // 2 m behind and 0.6 m to the right of the actor's point raised by 1.5 m, looking ahead.
    expect_near(w.cam.eye, Vec3(-0.6f, 1.5f, -2.0f), 0.05f);
    const Camera c = w.cam.camera(w.world);
    EXPECT_NEAR(glm::distance(c.look_at, c.eye), 10.0f, 1e-3f);
    w.mover->aim.reset();
    w.run(30, 1.0f / 60.0f);
    EXPECT_EQ(w.cam.aim_blend, 0.0f);
}

TEST(CameraHelpers, OrbitOffsetAndPitchedForward) {
    const Vec3 turned = camera::orbit_offset(Vec3(0.0f, 0.0f, 2.0f), 1.5707963f, 0.0f);
    expect_near(turned, Vec3(2.0f, 0.0f, 0.0f), 1e-5f);
    const Vec3 steep = camera::orbit_offset(Vec3(0.0f, 0.0f, 2.0f), 0.0f, 3.0f);
    EXPECT_NEAR(std::asin(steep.y / 2.0f), 1.4f, 1e-5f);
    EXPECT_NEAR(glm::length(steep), 2.0f, 1e-5f);
    expect_near(camera::orbit_offset(Vec3(0.00001f), 1.0f, 1.0f), Vec3(0.00001f), 0.0f);
    const Vec3 down = camera::pitched_forward(Vec3(0.0f, 0.0f, 3.0f), -2.0f);
    EXPECT_NEAR(std::asin(down.y), -1.5f, 1e-5f);
    EXPECT_NEAR(glm::length(down), 1.0f, 1e-5f);
}

}  // namespace
}  // namespace korvale

namespace korvale {
namespace {

TEST(PlayStep, AnOffCentreCrosshairAimsThroughItself) {
    CameraWorld w;
    w.add_wall(20.0f);  // ahead of the walker
    w.run(240, 1.0f / 60.0f);
    ASSERT_TRUE(w.cam.aim_point.has_value());
    EXPECT_NEAR(w.cam.aim_point->z, 19.75f, 0.05f);
    Game game;
    game.state.world = std::move(w.world);
    game.camera = w.cam;
    game.window_size = {1600, 900};
    const Vec3 centre = *game.camera.aim_point;

    // At the centre, or within the least distance of it, the camera's own aim holds.
    EXPECT_EQ(play::crosshair_aim(game, {0.5f, 0.5f}), game.camera.aim_point);
    EXPECT_EQ(play::crosshair_aim(game, {0.5f + 5e-5f, 0.5f}), game.camera.aim_point);

    // Off the centre the ray through the crosshair meets the wall elsewhere: to one side, or higher
    // up for a crosshair above the centre.
    const std::optional<Vec3> aside = play::crosshair_aim(game, {0.6f, 0.5f});
    ASSERT_TRUE(aside.has_value());
    EXPECT_NEAR(aside->z, 19.75f, 0.05f);
    EXPECT_GT(std::abs(aside->x - centre.x), 2.0f);
    EXPECT_NEAR(aside->y, centre.y, 0.5f);
    const std::optional<Vec3> above = play::crosshair_aim(game, {0.5f, 0.4f});
    ASSERT_TRUE(above.has_value());
    EXPECT_NEAR(above->z, 19.75f, 0.05f);
    EXPECT_GT(above->y, centre.y + 1.0f);
    EXPECT_NEAR(above->x, centre.x, 0.05f);

    // A wider window spreads the same crosshair further out.
    game.window_size = {2400, 900};
    const std::optional<Vec3> wider = play::crosshair_aim(game, {0.6f, 0.5f});
    ASSERT_TRUE(wider.has_value());
    EXPECT_GT(std::abs(wider->x - centre.x), std::abs(aside->x - centre.x) + 1.0f);

    // Without an aim point there is nothing to move.
    game.camera.aim_point.reset();
    EXPECT_EQ(play::crosshair_aim(game, {0.6f, 0.5f}), std::nullopt);
}

}  // namespace
}  // namespace korvale
