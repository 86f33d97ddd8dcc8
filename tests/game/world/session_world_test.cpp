#include "scene_fixture.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using scene_test::placed;
using scene_test::Scene;

TEST(SessionWorld, CopiesTheMapsObjectsAndSharesWhatIsReadOnly) {
    Scene s(false);  // the client's loaded world
    s.start(Scene::yard());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.world.spawn(placed("visitor", "Mate", Vec3(-5.0f)), false, 0));  // a runtime spawn
    testing::internal::GetCapturedStderr();
    s.world.objects[5].gone = true;        // the crate was taken
    ASSERT_TRUE(s.world.objects[1].gone);  // the client's copy leaves the players' object to the host

    World host = world::build_session_world(s.world);
    EXPECT_TRUE(host.actors.actors().empty());
    EXPECT_EQ(host.actors.generation_counter(), 0u);
    EXPECT_TRUE(host.players.empty());
    EXPECT_EQ(host.role, WorldRole::alone);
    EXPECT_EQ(host.map_start_count, 0u);
    ASSERT_EQ(host.objects.size(), s.world.map.objects.size());  // the visitor is not copied
    EXPECT_EQ(host.first_runtime_object, s.world.first_runtime_object);
    EXPECT_TRUE(host.objects[5].gone);
    EXPECT_EQ(host.markers, s.world.markers);
    EXPECT_EQ(host.ground, s.world.ground);
    EXPECT_EQ(host.item_catalogue, s.world.item_catalogue);
    EXPECT_EQ(host.mesh_cache.slots, s.world.mesh_cache.slots);

    host.start_map();
    EXPECT_FALSE(host.objects[5].gone);
    EXPECT_FALSE(host.objects[1].gone);
    ASSERT_EQ(host.players.size(), 1u);  // hosted: player 0 plays the hero
    EXPECT_NE(host.actors.get(host.players.at(0).actor), nullptr);

    // The shared records outlive the client's world.
    const std::weak_ptr<const grid::Ground> ground = s.world.ground;
    const std::weak_ptr<const ItemCatalogue> catalogue = s.world.item_catalogue;
    { World dropped = std::move(s.world); }
    EXPECT_FALSE(ground.expired());
    EXPECT_FALSE(catalogue.expired());
    EXPECT_NE(host.item_catalogue->find_item("Belt"), nullptr);
    EXPECT_TRUE(host.add_player("Ann", "").joined);
}

}  // namespace
}  // namespace korvale
