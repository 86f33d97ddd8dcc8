#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

namespace korvale {
namespace {

using scene_test::placed;
using scene_test::Scene;

JoinResult quiet_join(World& world, std::string_view name, std::string_view look) {
    testing::internal::CaptureStderr();
    const JoinResult joined = world.add_player(name, look);
    testing::internal::GetCapturedStderr();
    return joined;
}

TEST(Players, AMapWithoutAPlayerObjectRefusesEveryJoin) {
    Scene s;
    MapAsset map = Scene::yard();
    map.objects[1].class_name = "Mate";
    s.start(map);
    testing::internal::CaptureStderr();
    const JoinResult joined = s.world.add_player("Ann", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ann can't join: no object of the map is driven by a player controller\n");
    EXPECT_FALSE(joined.joined);
    EXPECT_EQ(s.world.last_player_id, 0u);
    EXPECT_TRUE(s.world.players.empty());
}

TEST(Players, TheStartMarkerIsTakenOnlyWhileItIsFree) {
    Scene s;
    s.start(Scene::yard());
    const JoinResult first = quiet_join(s.world, "Ann", "");
    ASSERT_TRUE(first.joined);
    EXPECT_EQ(first.player_id, 1u);
    const Player& ann = *s.world.player(1);
    EXPECT_EQ(ann.name, "Ann");
    EXPECT_EQ(ann.respawn_position, Vec3(0.0f, 0.0f, 10.0f));  // the marker
    EXPECT_FLOAT_EQ(ann.respawn_yaw, 0.0f);                    // it faces +z
    const Actor& actor = s.world.actors.actors()[ann.actor.index];
    EXPECT_EQ(s.world.objects[actor.object].name, "Player#1");
    EXPECT_EQ(actor.player_id(), 1u);
    ASSERT_TRUE(actor.inventory);  // the start inventory is filled
    EXPECT_TRUE(Inventory::stack_at(actor.inventory->slots, *s.world.item_catalogue, "belt"));

    // Ann stands on the marker now: Bob starts on the first free ring point around the hero's place,
    // the hero taking ring 0, facing the way the hero's map object faces.
    const JoinResult second = quiet_join(s.world, "Bob", "");
    ASSERT_TRUE(second.joined);
    EXPECT_EQ(second.player_id, 2u);
    const Player& bob = *s.world.player(2);
    EXPECT_NEAR(bob.respawn_position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(bob.respawn_position.z, 1.8f, 1e-5f);
    EXPECT_FLOAT_EQ(bob.respawn_yaw, std::numbers::pi_v<float> / 2.0f);
}

TEST(Players, ALookTakesOnlyAPlayableClassOfThePlayersOwn) {
    struct Case {
        const char* look;
        const char* class_name;
    };
    const Case cases[] = {{"Scout", "Scout"}, {"Stranger", "Walker"}, {"Nothing", "Walker"}, {"", "Walker"}};
    Scene s;
    s.start(Scene::yard());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look);
        const JoinResult joined = quiet_join(s.world, "Ann", c.look);
        ASSERT_TRUE(joined.joined);
        const Actor& actor = s.world.actors.actors()[s.world.player(joined.player_id)->actor.index];
        EXPECT_EQ(s.world.objects[actor.object].class_name, c.class_name);
    }
}

// What a pass over the whole list answers: the first actor in list order driven by the player.
std::optional<ActorHandle> first_driven_by(const World& world, std::uint32_t player_id) {
    for (const Actor& actor : world.actors.actors()) {
        if (actor.player_id() == player_id) return ActorHandle{actor.index, actor.generation};
    }
    return std::nullopt;
}

TEST(Players, EachPlayersActorIsFoundThroughJoinsSpawnsSeatsDespawnsAndLeaves) {
    Scene s;
    s.start(Scene::yard());  // player 0 plays the hero
    World& w = s.world;
    const auto join = [&](std::string_view name) { ASSERT_TRUE(quiet_join(w, name, "").joined); };
    const auto hand_driver = [&](ActorHandle from, ActorHandle to) {
        w.actors.actors()[to.index].driver = std::move(w.actors.actors()[from.index].driver);
        w.actors.actors()[from.index].driver = std::monostate{};
    };
    const auto spawn_player = [&](std::uint32_t id) {
        testing::internal::CaptureStderr();
        const std::optional<ActorHandle> h =
            w.spawn(placed("walker", "Walker", Vec3(-20.0f, 0, 0)), true, id);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(h);
    };
    // Each step of the sequence, then every player id (and some never used) looked up as a pass over
    // the list would answer; the index is used all along, never rebuilt by hand.
    const std::vector<std::pair<const char*, std::function<void()>>> sequence = {
        {"the map started", [] {}},
        {"Ann and Bob joined",
         [&] {
             join("Ann");
             join("Bob");
         }},
        {"Ann's actor despawned",
         [&] {
             w.despawn(w.player(1)->actor);
             EXPECT_EQ(first_driven_by(w, 1), std::nullopt);
         }},
        {"Cid joined into Ann's old slot", [&] { join("Cid"); }},
        {"Bob took the wheel of the truck",
         [&] {
             hand_driver(w.player(2)->actor, s.handle("truck"));
             EXPECT_EQ(first_driven_by(w, 2), s.handle("truck"));
         }},
        {"a step went by", [&] { w.step_actors(1.0f / 60.0f); }},
        {"Bob got out again", [&] { hand_driver(s.handle("truck"), w.player(2)->actor); }},
        {"a second actor spawned for Cid, after its first", [&] { spawn_player(3); }},
        {"Cid's first actor despawned", [&] { w.despawn(w.player(3)->actor); }},
        {"Bob left", [&] { w.remove_player(2); }},
        {"player 0 left", [&] { w.remove_player(0); }},
        {"a player actor spawned for an id nobody has", [&] { spawn_player(9); }},
        {"the map started again", [&] { w.start_map(); }},
    };
    for (const auto& [what, step] : sequence) {
        SCOPED_TRACE(what);
        step();
        for (std::uint32_t id = 0; id < 11; ++id) {
            EXPECT_EQ(World::find_player_actor(w.actors, id), first_driven_by(w, id)) << "player " << id;
            EXPECT_EQ(World::find_player_actor(w.actors, id), first_driven_by(w, id))
                << "again, player " << id;
        }
    }
}

TEST(Players, SpawnPointsNeedHeadroomSideRoomAndNobodyThere) {
    // A thin wall from x = 50.4 to 50.6: every candidate whose side rays reach it is passed over.
    Scene s;
    MapAsset map = Scene::yard();
    MapObject wall = placed("wall", "Wall", Vec3(50.5f, 2.0f, 50.0f));
    wall.transform.scale = Vec3(0.2f, 4.0f, 20.0f);
    map.objects.push_back(wall);
    s.start(map);
    ASSERT_EQ(s.world.solids.size(), 1u);

    const std::optional<Vec3> beside = s.world.find_spawn_point(Vec3(50.0f, 0.0f, 50.0f), std::nullopt);
    ASSERT_TRUE(beside);
    // Ring 0 and the first point of ring 1 lie within 0.6 m of it; the second point of ring 1 is
    // beyond it, clear of it.
    const float angle = 1.0f / 6.0f * 2.0f * std::numbers::pi_v<float>;
    EXPECT_NEAR(beside->x, 50.0f + std::sin(angle) * 1.8f, 1e-4f);
    EXPECT_NEAR(beside->z, 50.0f + std::cos(angle) * 1.8f, 1e-4f);
    EXPECT_NEAR(beside->y, 0.0f, 1e-5f);

    // Ring 0 with an actor to ignore has half the room: 0.3 m to the wall, 0.75 m to others.
    const Vec3 close(50.4f - 0.45f, 0.0f, 50.0f);
    const std::optional<Vec3> strict = s.world.find_spawn_point(close, std::nullopt);
    ASSERT_TRUE(strict);
    EXPECT_NE(*strict, close);
    const std::optional<Vec3> half = s.world.find_spawn_point(close, s.handle("trailer"));
    ASSERT_TRUE(half);
    EXPECT_EQ(*half, close);

    // The truck stands at (20, 0, 0): 1 m from it is taken at full scale, free at half.
    EXPECT_TRUE(s.world.spot_taken(Vec3(21.0f, 0.0f, 0.0f), std::nullopt, 1.0f));
    EXPECT_FALSE(s.world.spot_taken(Vec3(21.0f, 0.0f, 0.0f), std::nullopt, 0.5f));
    EXPECT_FALSE(s.world.spot_taken(Vec3(21.0f, 0.0f, 0.0f), s.handle("truck"), 1.0f));
    EXPECT_FALSE(s.world.spot_taken(Vec3(21.0f, 3.5f, 0.0f), std::nullopt, 1.0f));  // 3 m above

    // Standing on the wall: the ground point takes the wall's top when it is within reach.
    const std::optional<Vec3> on_top = s.world.ground_point(Vec3(50.5f, 4.5f, 50.0f), 1.0f);
    ASSERT_TRUE(on_top);
    EXPECT_NEAR(on_top->y, 4.0f, 1e-4f);
}

TEST(Players, TheNamedActorUnderTheCrosshair) {
    Scene s;
    s.start(Scene::yard());
    const ActorHandle hero = s.handle("hero");
    const std::uint32_t hero_object = s.world.actors.actors()[hero.index].object;
    s.world.names[s.world.objects[hero_object].net_id] = "Hero";
    const Vec3 forward(0.0f, 0.0f, 1.0f);
    struct Case {
        const char* name;
        float x;  // the ray's sideways offset; the hero's box is 0.3 m wide each side
        std::optional<float> distance;
    };
    const Case cases[] = {
        {"through the box", 0.0f, 9.5f - 0.2f},
        {"within the margin", 0.45f, 9.5f - 0.2f},
        {"beyond the margin", 0.55f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hit = s.world.ray_hit_named_actor(Vec3(c.x, 1.0f, -10.0f), forward, 50.0f, hero.index);
        ASSERT_EQ(hit.has_value(), c.distance.has_value());
        if (hit) {
            EXPECT_NEAR(hit->first, 10.0f - 0.3f - 0.2f, 1e-4f);
            EXPECT_EQ(hit->second, "Hero");
        }
    }
    EXPECT_FALSE(
        s.world.ray_hit_named_actor(Vec3(0.0f, 1.0f, -10.0f), forward, 9.0f, hero.index));  // too short
    EXPECT_FALSE(
        s.world.ray_hit_named_actor(Vec3(0.0f, 1.0f, -10.0f), forward, 50.0f, s.handle("mate").index));

    // Seated, only its hit shapes count, and it has none.
    MapAsset map = Scene::yard();
    map.objects[1].rides_in = "truck";
    s.start(map);
    s.world.names[s.world.objects[1].net_id] = "Hero";
    EXPECT_FALSE(
        s.world.ray_hit_named_actor(Vec3(20.0f, 1.0f, -10.0f), forward, 50.0f, s.handle("hero").index));

    // The named-actor list skips the nameless, the hidden and the party.
    s.world.names[s.world.objects[2].net_id] = "Truck";
    s.world.copy_part.party_roster = {PartyMember{.name = "Truck", .id = 4}};
    NamedActors named(s.world, Vec3(0.0f));
    const auto first = named.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, "Hero");
    EXPECT_FALSE(named.next());
    EXPECT_TRUE(names::is_other_actor(*s.actor("truck"), s.handle("hero")));
    EXPECT_FALSE(names::is_other_actor(*s.actor("hero"), s.handle("hero")));
}

TEST(Players, PartyActors) {
    Scene s;
    s.start(Scene::yard());
    const JoinResult ann = quiet_join(s.world, "Ann", "");
    const JoinResult bob = quiet_join(s.world, "Bob", "");
    const JoinResult cy = quiet_join(s.world, "Cy", "");
    s.world.player(ann.player_id)->party = 9;
    s.world.player(bob.player_id)->party = 9;
    s.world.player(cy.player_id)->party = 5;
    const ActorHandle a = s.world.player(ann.player_id)->actor;
    const ActorHandle b = s.world.player(bob.player_id)->actor;
    EXPECT_EQ(s.world.party_actors(a.index, a.generation), (std::vector<std::uint32_t>{b.index}));
    EXPECT_TRUE(s.world.party_actors(s.handle("truck").index, s.handle("truck").generation).empty());
}

TEST(RayBox, SlabTest) {
    struct Case {
        const char* name;
        Vec3 origin;
        Vec3 direction;
        std::optional<float> entry;
    };
    const Case cases[] = {
        {"head on", Vec3(0.0f, 0.0f, -5.0f), Vec3(0.0f, 0.0f, 1.0f), 4.0f},
        {"parallel, outside the slab", Vec3(2.0f, 0.0f, -5.0f), Vec3(0.0f, 0.0f, 1.0f), std::nullopt},
        {"inside", Vec3(0.2f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.0f},
        {"pointing away", Vec3(0.0f, 0.0f, -5.0f), Vec3(0.0f, 0.0f, -1.0f), std::nullopt},
        {"diagonal miss", Vec3(-5.0f, 0.0f, -5.0f), Vec3(1.0f, 0.0f, 0.2f), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<float> got = items::ray_box(c.origin, c.direction, Vec3(-1.0f), Vec3(1.0f));
        ASSERT_EQ(got.has_value(), c.entry.has_value());
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.entry);
        }
    }
}

}  // namespace
}  // namespace korvale
