// The bundled truck over a simulated line: the first player gets in and drives it, the host takes
// the driver's mover states, the second player's copy sees the truck where the host has it, and a
// wreck reaches both copies by full state.

#include "line_pair.h"

#include "content/Code/Modules/VehicleMovement.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <memory>

namespace korvale {
namespace {

const LineConditions clean_line{.delay_ms = 30.0f};

content::VehicleMovement* truck_of(World& world) {
    for (const ActorHandle handle : world.live_actor_handles()) {
        Actor* a = world.actors.get(handle);
        if (world.objects[a->object].name != "truck") continue;
        for (ActorModule& m : a->modules) {
            if (auto* v = dynamic_cast<content::VehicleMovement*>(m.module.get())) return v;
        }
    }
    return nullptr;
}

TEST(VehicleLine, ADriversTruckReachesTheHostAndTheOtherPlayerAndSoDoesItsWreck) {
    line_pair::LinePair game(clean_line, false);
    ASSERT_NE(game.host, nullptr);
    ASSERT_TRUE(game.join()) << "the players never had their actors";

    // The first player stands at the truck's driver door (on the host and in its own copy) and gets in.
    content::VehicleMovement* on_host = truck_of(game.host->world);
    ASSERT_NE(on_host, nullptr);
    const content::VehicleBody& b = on_host->body();
    const Vec3 door = b.position + Vec3(std::cos(b.yaw), 0.0f, -std::sin(b.yaw)) * 2.4f;
    const Vec3 ground(door.x, world::ground_height(*game.host->world.ground, door.x, door.z), door.z);
    ASSERT_NE(game.first_on_host(), nullptr);
    game.place_first(ground, b.yaw - 1.5707963f);
    Controls get_in;
    get_in.interact = 1;
    game.frames(1, get_in);
    game.frames(120);

    const Vec3 start = on_host->body().position;
    Controls drive;
    drive.throttle = 1.0f;
    game.frames(180, drive);
    game.frames(120);  // it rolls to a stop and the line catches up
    const Vec3 moved = on_host->body().position;
    ASSERT_GT(glm::distance(start, moved), 8.0f) << "the host's truck didn't move with its driver";
    content::VehicleMovement* seen = truck_of(*game.second.world);
    ASSERT_NE(seen, nullptr);
    EXPECT_LT(glm::distance(seen->body().position, moved), 0.5f);

    // The host wrecks it: both copies get the wreck by full state.
    on_host->durability_for_test().left = 0.0f;
    game.frames(60);
    ASSERT_TRUE(on_host->is_down());
    EXPECT_TRUE(seen->is_down());
    content::VehicleMovement* driven = truck_of(*game.first.world);
    ASSERT_NE(driven, nullptr);
    EXPECT_TRUE(driven->is_down());
}

}  // namespace
}  // namespace korvale
