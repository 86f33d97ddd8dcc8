#include "game/world/sight.h"

#include "../world/scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace korvale {
namespace {

using scene_test::Scene;

constexpr float degrees = std::numbers::pi_v<float> / 180.0f;

TEST(Sight, WhatAViewSees) {
    const PlayerView plain{
        .eye = Vec3(0.0f), .zoom = 1.0f, .look = Vec3(0.0f, 0.0f, 1.0f), .cone_half_angle = 68 * degrees};
    PlayerView zoomed = plain;
    zoomed.zoom = 4.0f;
    zoomed.cone_half_angle = 23 * degrees;
    PlayerView away = plain;
    away.away = true;
    const float no_range = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const PlayerView& view;
        Vec3 centre;
        float radius;
        float range;
        bool seen;
    };
    const Case cases[] = {
        {"99 m, a speck in fog", plain, Vec3(0.0f, 0.0f, 99.0f), 0.001f, 1.0f, true},
        {"99 m while away", away, Vec3(99.0f, 0.0f, 0.0f), 0.001f, 1.0f, true},
        {"away beyond 100 m", away, Vec3(0.0f, 0.0f, 101.0f), 100.0f, no_range, false},
        {"1 m radius at 207.8 m", plain, Vec3(0.0f, 0.0f, 207.8f), 1.0f, 1000.0f, true},
        {"1 m radius at 207.9 m", plain, Vec3(0.0f, 0.0f, 207.9f), 1.0f, 1000.0f, false},
        {"x4 in the cone at 831.3 m", zoomed, Vec3(0.0f, 0.0f, 831.3f), 1.0f, 1000.0f, true},
        {"x4 in the cone at 831.5 m", zoomed, Vec3(0.0f, 0.0f, 831.5f), 1.0f, 1000.0f, false},
        {"x4 outside the cone", zoomed, Vec3(400.0f, 0.0f, 0.0f), 1.0f, 1000.0f, false},
        {"x4 capped by the range", zoomed, Vec3(0.0f, 0.0f, 600.0f), 1.0f, 500.0f, false},
        {"a big thing beyond the fog", plain, Vec3(0.0f, 0.0f, 300.0f), 10.0f, 200.0f, false},
        {"no range: the product alone", plain, Vec3(0.0f, 0.0f, 2000.0f), 10.0f, no_range, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sight::can_see(c.view, c.centre, c.radius, c.range), c.seen);
    }
    EXPECT_NEAR(sight::range_margin(plain, Vec3(0.0f, 0.0f, 300.0f), 1.0f, 1.0f, 1000.0f),
                300.0f - 207.84619f, 1e-3f);
}

TEST(Sight, TheRangeOfAMapsFog) {
    EXPECT_EQ(sight::sight_range(Environment{.fog_start = 150.0f, .fog_end = 200.0f}), 200.0f);
    EXPECT_EQ(sight::sight_range(Environment{.fog_start = 150.0f, .fog_end = 100.0f}), 151.0f);
    // A NaN on either side is ignored by the maximum.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(sight::sight_range(Environment{.fog_start = 150.0f, .fog_end = nan}), 151.0f);
    EXPECT_EQ(sight::sight_range(Environment{.fog_start = nan, .fog_end = 300.0f}), 300.0f);
}

TEST(Sight, PlayerViews) {
    Scene s;
    s.start(Scene::yard());
    Actor& hero = *s.actor("hero");

    // On foot, nothing looked through: fov 60, zoom 1, a 68 degree cone along the facing (the hero's
    // map object is turned 90 degrees).
    std::optional<PlayerView> view = sight::player_view(s.world, 0);
    ASSERT_TRUE(view);
    EXPECT_FLOAT_EQ(view->zoom, 1.0f);
    EXPECT_NEAR(view->cone_half_angle, 68 * degrees, 1e-6f);
    EXPECT_NEAR(view->look.x, 1.0f, 1e-5f);
    EXPECT_EQ(view->eye, Vec3(0.0f));
    EXPECT_FALSE(view->away);

    // Binoculars: view fov 20 over zoom 2 gives fov 10, zoom 6 and an 18 degree cone; the aim of the
    // controls is the look.
    const ItemClass* binoculars = s.world.item_catalogue->find_item("Binoculars");
    ASSERT_NE(binoculars, nullptr);
    hero.held_item = HeldItem::from_item(*binoculars, "belt/0");
    hero.controls.aim_direction = Vec3(0.0f, 0.0f, -3.0f);
    s.world.player(0)->away = true;
    view = sight::player_view(s.world, 0);
    ASSERT_TRUE(view);
    EXPECT_FLOAT_EQ(view->zoom, 6.0f);
    EXPECT_NEAR(view->cone_half_angle, 18 * degrees, 1e-6f);
    EXPECT_EQ(view->look, Vec3(0.0f, 0.0f, -1.0f));
    EXPECT_TRUE(view->away);

    EXPECT_FALSE(sight::player_view(s.world, 5));  // no such player
    const std::uint32_t ids[] = {5, 0, 9};
    PlayerViews views(ids, s.world);
    EXPECT_TRUE(views.next());
    EXPECT_FALSE(views.next());
}

TEST(Sight, ASeatWithoutAViewSeesFromTheVehicle) {
    Scene s;
    MapAsset map = Scene::yard();
    map.objects[1].rides_in = "truck";
    map.objects[1].seat = "passenger";
    s.start(map);
    ASSERT_TRUE(s.actor("hero")->seat);
    s.world.player(0)->pending_input.controls = Controls{};
    s.world.player(0)->pending_input.controls->aim = 1;  // aiming, but the seat has no view
    const std::optional<PlayerView> view = sight::player_view(s.world, 0);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->eye, Vec3(20.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(view->zoom, 1.0f);
    EXPECT_NEAR(view->cone_half_angle, 68 * degrees, 1e-6f);
    // Zoom 1 never boosts: a 1 m thing straight ahead 300 m off stays unseen.
    EXPECT_FALSE(sight::can_see(*view, view->eye + view->look * 300.0f, 1.0f, 1000.0f));
}

TEST(Sight, SpheresOfActorsAndObjects) {
    Scene s;
    s.start(Scene::yard());
    const WorldObject& crate = s.world.objects[5];
    const SightSphere object = sight::object_sphere(s.world.objects, 5);
    EXPECT_EQ(object.centre, Vec3(crate.placement[3]));
    EXPECT_NEAR(object.radius, std::sqrt(3.0f), 1e-5f);

    Actor& truck = *s.actor("truck");
    s.world.objects[truck.object].placement =
        glm::scale(s.world.objects[truck.object].placement, Vec3(1.0f, 3.0f, 2.0f));
    const SightSphere actor = sight::actor_sphere(truck, s.world.objects[truck.object]);
    EXPECT_EQ(actor.centre, Vec3(20.0f, 0.0f, 0.0f));          // its module's transform
    EXPECT_NEAR(actor.radius, 3.0f * std::sqrt(3.0f), 1e-4f);  // the largest scale times the diagonal

    // The hero at the origin sees the truck 20 m off.
    EXPECT_TRUE(sight::can_see_actor(s.world, 0, truck));
    EXPECT_FALSE(sight::can_see_actor(s.world, 3, truck));  // no such player
}

}  // namespace
}  // namespace korvale
