/*
 * Starts a world from variations of one yard map and checks what the start leaves behind: filled
 * inventories, tow links, player 0, a reset after a repeated start, and the map's script. The
 * table tests build a fresh Scene per case, edit a copy of the yard, pass it to Scene::start and
 * compare the returned text with the exact messages expected, so a reworded message fails them.
 * Objects are picked by position in the yard's list (1 the hero, 3 the trailer, 5 the crate), so
 * reordering the yard redirects these edits.
 */
#include "scene_fixture.h"

#include "code/values.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using scene_test::placed;
using scene_test::Scene;

// A bad entry is reported and the others still go in. An unreadable count still places the item
// with count 1, while a refused address drops the whole entry instead of trying another slot.
// Money fills what the purse can hold and the rest is reported: of 80 the purse takes 50, so the
// message names 30.
TEST(MapStart, StartInventories) {
    struct Case {
        const char* name;
        const char* start;
        float money;
        const char* errors;
        // Paths name the slot where a stack sits: belt/0 is the first place on the worn belt, and
        // the entry addressed to quick/1 is found at belt/1.
        std::vector<std::pair<const char*, std::uint32_t>> stacks;  // slot path -> count
    };
    const Case cases[] = {
        {"an addressed entry", "Belt, Canteen x2 @quick/1", 0, "", {{"belt", 1}, {"belt/1", 2}}},
        {"no picked-up place", "Canteen x2", 0, "inventory start: no room for Canteen x2\n", {}},
        {"a refused address",
         "Belt, Canteen x2 @quick/5",
         0,
         "inventory start: Canteen can't go at quick/5 (NoSlot)\ninventory start: no room for Canteen x2 "
         "@quick/5\n",
         {{"belt", 1}}},
        {"a count of letters",
         "Belt, Canteen xab",
         0,
         "inventory start 'Canteen xab': 'xab' is neither xCOUNT nor @ADDRESS\n",
         {{"belt", 1}, {"belt/0", 1}}},
        {"the last count wins", "Belt, Canteen x1 x3", 0, "", {{"belt", 1}, {"belt/0", 3}}},
        {"an unknown class",
         "Belt, Shovel",
         0,
         "inventory start: 'Shovel' isn't an item class (a class with the Item module)\n",
         {{"belt", 1}}},
        {"money beyond the purse",
         "Belt, Purse",
         80,
         "inventory start: no room for 30 money\n",
         {{"belt", 1}, {"belt/0", 1}}},
        {"money without a purse", "", 5, "inventory start: no room for 5 money\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        MapAsset map = Scene::yard();
        // This assignment replaces the hero's whole Inventory override, so the start list and the
        // money come from the case alone.
        map.objects[1].overrides["Inventory"] = {{"start", PropValue(c.start)},
                                                 {"money", PropValue(c.money)}};
        const std::string printed = s.start(map);
        EXPECT_EQ(printed, c.errors);
        const Actor* hero = s.actor("hero");
        ASSERT_NE(hero, nullptr);
        ASSERT_TRUE(hero->inventory);
        // The walk counts all filled slots, nested ones included. Comparing that total with the
        // number of listed paths catches a stack that landed somewhere the case doesn't name.
        std::size_t filled = 0;
        Inventory::walk_slots(hero->inventory->slots, *s.world.item_catalogue,
                              [&](const std::string&, const ItemStack&, const ItemClass&) { ++filled; });
        std::size_t expected_worn = 0;
        for (const auto& [path, count] : c.stacks) {
            const ItemStack* stack =
                Inventory::stack_at(hero->inventory->slots, *s.world.item_catalogue, path);
            ASSERT_NE(stack, nullptr) << path;
            EXPECT_EQ(stack->count, count) << path;
            ++expected_worn;
        }
        EXPECT_EQ(filled, expected_worn);
    }
}

// A tow needs a kingpin on the towed object and a tow point on a different, existing object. The
// four refusals share one message and leave the handle empty.
TEST(MapStart, Towing) {
    struct Case {
        const char* name;
        const char* trailer_class;
        const char* towed_by;
        bool towed;
    };
    const Case cases[] = {
        {"kingpin to tow point", "Trailer", "truck", true},
        {"a name no object has", "Trailer", "lorry", false},
        {"by itself", "Trailer", "trailer", false},
        {"without a kingpin", "Mate", "truck", false},
        {"by something without a tow point", "Trailer", "mate", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        MapAsset map = Scene::yard();
        // Only the class changes. The object keeps the name trailer, which the lookup and the
        // expected message rely on.
        map.objects[3].class_name = c.trailer_class;
        map.objects[3].towed_by = c.towed_by;
        const std::string printed = s.start(map);
        const Actor* trailer = s.actor("trailer");
        ASSERT_NE(trailer, nullptr);
        if (c.towed) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(trailer->towed_by, s.handle("truck"));
        } else {
            EXPECT_EQ(printed, std::string("trailer: can't be towed by '") + c.towed_by +
                                   "' (it needs a kingpin, and that a tow point)\n");
            EXPECT_FALSE(trailer->towed_by);
        }
    }
}

// On a hosted world the hero becomes player 0 and its own place and facing become the respawn
// point. On a client's copy the hero's object is marked gone and gets no actor, and the player
// list stays empty.
TEST(MapStart, PlayerZeroOnlyOnAHostedWorld) {
    for (const bool hosted : {true, false}) {
        SCOPED_TRACE(hosted ? "hosted" : "a client's copy");
        Scene s(hosted);
        EXPECT_EQ(s.start(Scene::yard()), "");
        const WorldObject& hero = s.world.objects[1];
        if (hosted) {
            ASSERT_EQ(s.world.players.size(), 1u);
            const Player& zero = s.world.players.at(0);
            EXPECT_EQ(zero.name, "hero");
            EXPECT_EQ(zero.actor, s.handle("hero"));
            EXPECT_EQ(zero.respawn_position, Vec3(0.0f));
            EXPECT_FLOAT_EQ(zero.respawn_yaw, std::numbers::pi_v<float> / 2.0f);
            EXPECT_EQ(s.actor("hero")->player_id(), 0u);
            EXPECT_FALSE(hero.gone);
        } else {
            EXPECT_TRUE(s.world.players.empty());
            EXPECT_TRUE(hero.gone);
            EXPECT_EQ(s.actor("hero"), nullptr);
        }
    }
}

// Play adds an object and a player and alters the crate and the clock, and the restarts must undo
// all of it. Two starts in a row also show that a start works on a world that was only just reset.
TEST(MapStart, StartingAgainDropsWhatPlayAdded) {
    Scene s;
    s.start(Scene::yard());
    // Taken before the restarts, so it must turn stale: the new truck has a higher generation, and
    // old handles can't reach it by accident.
    const ActorHandle truck = s.handle("truck");
    const std::uint32_t starts = s.world.map_start_count;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.world.spawn(placed("visitor", "Mate", Vec3(-5.0f, 0.0f, 0.0f)), false, 0));
    ASSERT_TRUE(s.world.add_player("Second", "").joined);
    s.world.objects[5].gone = true;
    s.world.objects[5].placement = Mat4(2.0f);
    s.world.shared_values.clock = 12.0;
    s.world.start_map();
    s.world.start_map();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(s.world.map_start_count, starts + 2);
    EXPECT_FALSE(truck.is_valid(s.world.actors));
    EXPECT_GT(s.handle("truck").generation, truck.generation);
    EXPECT_EQ(s.world.objects.size(), s.world.map.objects.size());
    EXPECT_FALSE(s.world.objects[5].gone);
    EXPECT_EQ(s.world.objects[5].placement, s.world.map.objects[5].transform.to_mat4());  // the crate is back
    EXPECT_EQ(s.world.players.size(), 1u);
    EXPECT_EQ(s.world.shared_values.clock, 0.0);
    EXPECT_EQ(s.world.last_player_id, 1u);  // a start does not reuse ids
}

class Breeze final : public MapScript {
public:
    // Does nothing, so the wind the test reads can only come from make_breeze.
    void tick(const MapScriptTick&, SharedValues&) override {}
};

// Runs during the map start and writes the wind into the shared values before returning the
// script. The map's 7 replaces the default of 2 and lies within the 0 to 10 range.
std::unique_ptr<MapScript> make_breeze(const Params& params, SharedValues& shared) {
    shared.wind_speed = params.get("speed");
    return std::make_unique<Breeze>();
}

TEST(MapStart, TheMapScriptComesFromTheRegistry) {
    static constexpr NumberParam breeze_params[] = {
        {.name = "speed", .default_value = 2.0f, .minimum = 0.0f, .maximum = 10.0f}};
    struct Case {
        const char* name;
        const char* script;
        const char* printed;
        bool runs;
    };
    const Case cases[] = {
        {"registered", "Breeze", "", true},
        {"not compiled in", "Gale",
         "map: no map script 'Gale' in the code (compile it in); the map has no wind or values\n", false},
        {"none named", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // Registered before the start, which looks the script up by name, and in every case, so
        // Gale fails although the registry isn't empty.
        s.registry.add_map_script({.params = {breeze_params[0]}, .name = "Breeze", .entry = make_breeze});
        MapAsset map = Scene::yard();
        map.script = c.script;
        map.script_params = {{"speed", 7.0f}};
        EXPECT_EQ(s.start(map), c.printed);
        EXPECT_EQ(s.world.map_script != nullptr, c.runs);
        // The map still sets speed to 7 when no script runs, yet the wind stays 0 because nothing
        // reads the parameter.
        EXPECT_EQ(s.world.shared_values.wind_speed, c.runs ? 7.0f : 0.0f);
    }
}

}  // namespace
}  // namespace korvale
