#include "game/world/world.h"

#include "math/transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

namespace korvale {
namespace {

Actor player_actor(std::uint32_t object, std::uint32_t player) {
    Actor actor{.object = object};
    actor.driver = PlayerDriver{.controller = "Walker", .player_id = player};
    return actor;
}

// Objects: 0 a crate, 1 the player's body, 2 a car with a camera. Actors: the car (0), player 3's
// body (1), player 4's body (2, gone).
World sample_world() {
    World w;
    w.objects.resize(3);
    w.objects[1].placement = Transform{.location = {10, 0, 0}}.to_mat4();
    w.objects[1].driver = driver_spec::PlayerController{.controller = "Walker"};
    w.objects[2].placement = Transform{.location = {0, 0, 20}}.to_mat4();
    w.objects[2].camera = CameraSettings{.fov = 90};
    Actor car{.object = 2};
    car.occupants = {std::nullopt, std::nullopt};
    w.actors.push(std::move(car));
    w.actors.push(player_actor(1, 3));
    Actor gone = player_actor(1, 4);
    gone.gone = true;
    w.actors.push(std::move(gone));
    return w;
}

TEST(World, NewWorldDefaults) {
    MapAsset map;
    map.seed = 42;
    const World w = World::make(ContentIndex{}, "maps/Valley.map.ron", map, nullptr, MeshCache{});
    EXPECT_EQ(w.map_path, "maps/Valley.map.ron");
    EXPECT_EQ(w.map.seed, 42u);
    EXPECT_TRUE(w.objects.empty() && w.solids.empty() && w.markers.empty() && w.actors.actors().empty());
    EXPECT_EQ(w.first_runtime_object, 0u);
    EXPECT_EQ(w.last_player_id, 0u);
    EXPECT_EQ(w.step_accumulator, 0.0f);
    EXPECT_EQ(w.history_period, 1.0f / 60.0f);
    EXPECT_TRUE(w.item_catalogue && w.item_catalogue->empty());
    EXPECT_EQ(w.actors.generation_counter(), 0u);
    EXPECT_EQ(w.next_runtime_net_id, 0x01000000u);
    EXPECT_EQ(w.step_fraction, 1.0f);
    EXPECT_EQ(w.housekeeping_clock, 1.0f / 60.0f);
    EXPECT_EQ(w.rewind_window, 0.2f);
    EXPECT_EQ(w.role, WorldRole::alone);
    EXPECT_FALSE(w.map_script);
}

TEST(World, PlayerQueries) {
    World w = sample_world();
    EXPECT_EQ(w.live_actor_handles(), (std::vector<ActorHandle>{{0, 1}, {1, 2}}));
    EXPECT_EQ(World::first_player_object(w.objects), 1u);
    EXPECT_EQ(World::find_player_actor(w.actors, 3), (ActorHandle{1, 2}));
    EXPECT_EQ(World::find_player_actor(w.actors, 4), (ActorHandle{2, 3}));  // gone is not tested
    EXPECT_EQ(World::find_player_actor(w.actors, 5), std::nullopt);

    // On foot: its own actor, camera defaults, motion from its object's placement.
    EXPECT_EQ(w.player_actor_or_vehicle(3), (ActorHandle{1, 2}));
    EXPECT_EQ(w.player_camera_settings(3), CameraSettings{});
    ASSERT_TRUE(w.player_motion(3));
    EXPECT_EQ(w.player_motion(3)->position, Vec3(10, 0, 0));
    EXPECT_EQ(w.player_motion(5), std::nullopt);
    EXPECT_EQ(w.player_view_point(3), std::nullopt);
    EXPECT_EQ(w.player_viewing(3), nullptr);

    // Getting in (stage 0) keeps its own actor; once seated, the vehicle's.
    Actor& body = w.actors.actors()[1];
    body.seat = SeatState{.vehicle = {0, 1}, .seat_index = 1, .ride_stage = 0};
    w.actors.actors()[0].occupants[1] = ActorHandle{1, 2};
    EXPECT_EQ(w.player_actor_or_vehicle(3), (ActorHandle{1, 2}));
    body.seat->ride_stage = SeatState::seated;
    EXPECT_EQ(w.player_actor_or_vehicle(3), (ActorHandle{0, 1}));
    EXPECT_EQ(w.player_camera_settings(3).fov, 90.0f);
    EXPECT_EQ(w.player_motion(3)->position, Vec3(0, 0, 20));

    // Looking through an item: the actor's own position, raised.
    body.held_item = HeldItem{.item = "Binoculars", .view_height = 1.5f};
    EXPECT_EQ(w.player_view_point(3), Vec3(10, 1.5f, 0));
    ASSERT_NE(w.player_viewing(3), nullptr);
    EXPECT_EQ(w.player_viewing(3)->item, "Binoculars");

    EXPECT_EQ(World::held_actor_indices(w.actors, {0, 1}), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(World::held_actor_indices(w.actors, {0, 7}).empty());  // stale
}

// A flat ground at y = 0, a wall across +z at 49..51 and two actors' spheres on the z axis: the car's
// (actor 0) at z = 20, player 3's own (actor 1) at z = 5.
World aiming_world() {
    World w = sample_world();
    MeshData plane;
    for (const Vec3 p :
         {Vec3(-2000, 0, -2000), Vec3(2000, 0, -2000), Vec3(2000, 0, 2000), Vec3(-2000, 0, 2000)}) {
        plane.vertices.push_back(MeshVertex{.position = p, .normal = {0, 1, 0}});
    }
    plane.indices = {0, 2, 1, 0, 3, 2};
    w.ground = std::make_shared<const grid::Ground>(grid::Ground::from_terrain_mesh(std::move(plane), {}));
    w.solids.push_back(*Solid::new_box(Mat4(1.0f), Vec3(0, 0, 50), Vec3(10, 10, 1)));
    std::vector<Sphere> spheres;
    for (const Solid& s : w.solids) spheres.push_back(s.bounding_sphere());
    w.solid_grid.rebuild(spheres);
    w.actor_solids.solids = {Solid::new_sphere({0, 1, 20}, 1), Solid::new_sphere({0, 1, 5}, 1)};
    w.actor_solids.ranges = {{0, 1}, {1, 2}};
    return w;
}

TEST(World, AimPoint) {
    World w = aiming_world();
    struct Case {
        const char* name;
        Vec3 origin;
        Vec3 direction;
        std::optional<Vec3> want;
    };
    const Case cases[] = {
        {"zero direction", {0, 1, 0}, {0, 0, 0}, std::nullopt},
        {"nothing within range", {0, 10, 0}, {0, 2, 0}, Vec3(0, 1010, 0)},
        {"the ground", {3, 10, 0}, {0, -5, 0}, Vec3(3, 0, 0)},
        {"another actor before the wall, its own shape skipped", {0, 1, 0}, {0, 0, 1}, Vec3(0, 1, 19)},
        {"the wall", {5, 1, 0}, {0, 0, 1}, Vec3(5, 1, 49)},
        {"a direction too short to normalise", {0, 1, 0}, {1e-30f, 0, 0}, std::nullopt},
        {"a direction that is not a number", {0, 1, 0}, {std::nanf(""), 0, 1}, std::nullopt},
    };
    World groundless = aiming_world();
    groundless.ground = nullptr;
    const Case without_ground[] = {
        {"no ground: the wall still stops the ray", {5, 1, 0}, {0, 0, 1}, Vec3(5, 1, 49)},
        {"no ground: nothing below", {3, 10, 0}, {0, -5, 0}, Vec3(3, -990, 0)},
    };
    const auto check = [](const World& world, const Case& c) {
        SCOPED_TRACE(c.name);
        const std::optional<Vec3> got = world.aim_point(3, c.origin, c.direction);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_NEAR(got->x, c.want->x, 1e-3f);
            EXPECT_NEAR(got->y, c.want->y, 1e-3f);
            EXPECT_NEAR(got->z, c.want->z, 1e-3f);
        }
    };
    for (const Case& c : cases) check(w, c);
    for (const Case& c : without_ground) check(groundless, c);
    EXPECT_EQ(w.aim_point(9, {0, 1, 0}, {0, 0, 1}), std::nullopt);  // no actor

    // Seated in the car: neither the car nor its riders are hit.
    w.actors.actors()[1].seat = SeatState{.vehicle = {0, 1}, .ride_stage = SeatState::seated};
    w.actors.actors()[0].occupants[0] = ActorHandle{1, 2};
    const std::optional<Vec3> seated = w.aim_point(3, {0, 1, 0}, {0, 0, 1});
    ASSERT_TRUE(seated);
    EXPECT_NEAR(seated->z, 49.0f, 1e-3f);
}

}  // namespace
}  // namespace korvale

namespace korvale {
namespace {

TEST(World, SeatViewZoomOnlyForASeatedPlayerAimingThroughASeatWithAView) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> ride_stage;  // none: on foot
        bool view;
        float zoom;
        std::optional<std::uint8_t> aim;  // none: no pending controls
        bool has_player;
        float want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"seated, view, aiming", SeatState::seated, true, 3.0f, 1, true, 3.0f},
        {"a zoom below 1 counts as 1", SeatState::seated, true, 0.5f, 1, true, 1.0f},
        {"a zoom that is not a number counts as 1", SeatState::seated, true, nan, 1, true, 1.0f},
        {"not aiming", SeatState::seated, true, 3.0f, 0, true, 1.0f},
        {"no pending controls", SeatState::seated, true, 3.0f, std::nullopt, true, 1.0f},
        {"a seat without a view", SeatState::seated, false, 3.0f, 1, true, 1.0f},
        {"still getting in", ride_stage::getting_in, true, 3.0f, 1, true, 1.0f},
        {"getting out", ride_stage::getting_out, true, 3.0f, 1, true, 1.0f},
        {"on foot", std::nullopt, true, 3.0f, 1, true, 1.0f},
        {"no player record", SeatState::seated, true, 3.0f, 1, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = sample_world();
        if (c.ride_stage) {
            w.actors.actors()[1].seat =
                SeatState{.seat = Seat{.name = "gunner", .view = c.view, .zoom = c.zoom},
                          .vehicle = {0, 1},
                          .seat_index = 1,
                          .ride_stage = *c.ride_stage};
        }
        if (c.has_player) {
            Player& player = w.players[3];
            player.actor = {1, 2};
            if (c.aim) {
                Controls controls;
                controls.aim = *c.aim;
                player.pending_input.controls = controls;
            }
        }
        EXPECT_EQ(w.seat_view_zoom(3), c.want);
        EXPECT_EQ(w.seat_view_zoom(9), 1.0f);  // no actor
    }
}

}  // namespace
}  // namespace korvale

namespace korvale {
namespace {

TEST(World, ObjectDiffersFromMap) {
    const Transform placed{.location = {4, 0, 2}};
    const ItemStack coins{.item = "coin", .count = 5};
    struct Case {
        const char* name;
        bool runtime;  // else map object 0
        void (*change)(WorldObject&);
        bool carried;
        bool want;
    };
    const Case cases[] = {
        {"a map object as placed", false, [](WorldObject&) {}, false, false},
        {"a moved map object", false, [](WorldObject& o) { o.placement[3].x += 0.5f; }, false, true},
        {"a gone map object", false, [](WorldObject& o) { o.gone = true; }, false, true},
        {"a carried map object", false, [](WorldObject&) {}, true, true},
        {"a map item stack that shrank", false, [](WorldObject& o) { o.item_stack->count = 4; }, false, true},
        {"a map item stack taken", false, [](WorldObject& o) { o.item_stack.reset(); }, false, true},
        {"an excluded object, even moved", false,
         [](WorldObject& o) {
             o.excluded = true;
             o.placement[3].x += 0.5f;
         },
         false, false},
        {"kind 2 without a stack, even gone", false,
         [](WorldObject& o) {
             o.kind = 2;
             o.item_stack.reset();
             o.placed_stack.reset();
             o.gone = true;
         },
         false, false},
        {"kind 2 holding a stack, moved", false,
         [](WorldObject& o) {
             o.kind = 2;
             o.placement[3].x += 0.5f;
         },
         false, true},
        {"a runtime object", true, [](WorldObject&) {}, false, true},
        {"a gone runtime object", true, [](WorldObject& o) { o.gone = true; }, false, false},
        {"an excluded runtime object", true, [](WorldObject& o) { o.excluded = true; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        MapObject entry = MapObject::make();
        entry.transform = placed;
        w.map.objects = {entry};
        WorldObject map_object;
        map_object.placement = placed.to_mat4();
        map_object.item_stack = coins;
        map_object.placed_stack = coins;
        w.objects = {map_object, map_object};
        w.first_runtime_object = 1;
        const std::size_t index = c.runtime ? 1 : 0;
        c.change(w.objects[index]);
        if (c.carried) {
            Actor carrier{.object = 1};
            carrier.carried = CarriedObject{.object = 0};
            w.actors.push(std::move(carrier));
        }
        EXPECT_EQ(w.object_differs_from_map(index), c.want);
        EXPECT_FALSE(w.object_differs_from_map(2));  // no such object
    }
}

TEST(World, ObjectsAtOrPastTheFirstRuntimeIndexCountAsRuntime) {
    // Before the scene spawning sets the first runtime index, even a map entry's object counts as made
    // at run time; a gone carrier's load counts as not carried.
    World w;
    w.map.objects = {MapObject::make(), MapObject::make()};
    w.objects.resize(2);
    w.first_runtime_object = 2;
    Actor gone_carrier{.object = 1};
    gone_carrier.carried = CarriedObject{.object = 0};
    gone_carrier.gone = true;
    w.actors.push(std::move(gone_carrier));
    EXPECT_FALSE(w.object_differs_from_map(0));
    w.first_runtime_object = 0;
    EXPECT_TRUE(w.object_differs_from_map(0));
}

}  // namespace
}  // namespace korvale
