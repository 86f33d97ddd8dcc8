// The bundled truck over a simulated line: the first player gets in and drives it, the host takes
// the driver's mover states, the second player's copy sees the truck where the host has it with its
// fuel trailer following on, and a wreck reaches both copies by full state.

#include "line_pair.h"

#include "content/Code/Modules/TrailerMovement.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <memory>
#include <string_view>

namespace korvale {
namespace {

using named_actors::module_named;

const LineConditions clean_line{.delay_ms = 30.0f};

content::VehicleMovement* truck_of(World& world) {
    return module_named<content::VehicleMovement>(world, "truck");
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
    const auto* host_trailer = module_named<content::TrailerMovement>(game.host->world, "fuel trailer");
    ASSERT_NE(host_trailer, nullptr);
    const Vec3 trailer_start = host_trailer->state().position;
    Controls drive;
    drive.throttle = 1.0f;
    game.frames(180, drive);
    game.frames(120);  // it rolls to a stop and the line catches up
    const Vec3 moved = on_host->body().position;
    ASSERT_GT(glm::distance(start, moved), 8.0f) << "the host's truck didn't move with its driver";
    content::VehicleMovement* seen = truck_of(*game.second.world);
    ASSERT_NE(seen, nullptr);
    EXPECT_LT(glm::distance(seen->body().position, moved), 0.5f);

    // Its trailer came along on the host, and the other player sees it there, hitched behind.
    auto* trailer = module_named<content::TrailerMovement>(game.host->world, "fuel trailer");
    auto* seen_trailer = module_named<content::TrailerMovement>(*game.second.world, "fuel trailer");
    ASSERT_NE(trailer, nullptr);
    ASSERT_NE(seen_trailer, nullptr);
    EXPECT_GT(glm::distance(trailer->state().position, trailer_start), 6.0f);
    EXPECT_LT(glm::distance(seen_trailer->state().position, trailer->state().position), 0.5f);
    const Vec3 pin = Vec3(*seen_trailer->transform(1.0f) * glm::vec4(*seen_trailer->kingpin(), 1.0f));
    const Vec3 tow = Vec3(*seen->transform(1.0f) * glm::vec4(*seen->tow_point(), 1.0f));
    EXPECT_LT(std::hypot(pin.x - tow.x, pin.z - tow.z), 0.5f);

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
