// The bundled sand sailer over a simulated line: the first player gets on and sails it in the map's
// wind, predicting it in its own copy; the host takes the sailer's mover states and keeps it in step
// with the driver's copy, and the second player's copy sees it where the host has it.

#include "line_pair.h"

#include "content/Code/Modules/SailMovement.h"
#include "tests/support/named_actors.h"

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvale {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
const LineConditions clean_line{.delay_ms = 30.0f};

content::SailMovement* sailer_in(World& world) {
    return named_actors::module_named<content::SailMovement>(world, "sand sailer");
}

// A player's hands on a beam reach: the wind kept 100 degrees off the bow from the right.
Controls beam_reach(const content::SailMovement& s, float heading) {
    const Vec3 from = glm::conjugate(s.body().rotation) * -Vec3(std::sin(heading), 0.0f, std::cos(heading));
    const float off = std::remainder(std::atan2(from.x, from.z) + 100.0f * pi / 180.0f, 2.0f * pi);
    Controls c;
    c.steer = std::clamp(-2.0f * off, -1.0f, 1.0f);
    return c;
}

TEST(SailerLine, TheClientSailedSailerStaysInStepWithTheHostAndTheOtherPlayerSeesIt) {
    line_pair::LinePair game(clean_line, true);
    ASSERT_NE(game.host, nullptr);
    ASSERT_TRUE(game.join()) << "the players never had their actors";
    content::SailMovement* host_sailer = sailer_in(game.host->world);
    ASSERT_NE(host_sailer, nullptr);

    // The first player stands behind the sailer's net (on the host and in its own copy) and gets on.
    const Mat4 at = *host_sailer->transform(1.0f);
    const Vec3 behind = Vec3(at * glm::vec4(0.95f, 0.0f, -3.0f, 1.0f));
    const Vec3 ground(behind.x, world::ground_height(*game.host->world.ground, behind.x, behind.z), behind.z);
    Actor* host_walker = game.first_on_host();
    ASSERT_NE(host_walker, nullptr);
    game.place_first(ground, 0.0f);
    Controls get_on;
    get_on.interact = 1;
    game.frames(1, get_on);
    game.frames(120);
    ASSERT_TRUE(host_walker->seat.has_value()) << "the player didn't get on";

    // It sails a beam reach for 12 s, steered in the driver's own copy under the host's wind; the
    // host follows the driver within what the line's delay and a few frames' speed carry it.
    content::SailMovement* driven = sailer_in(*game.first.world);
    ASSERT_NE(driven, nullptr);
    const Vec3 start = host_sailer->body().position;
    float widest = 0.0f;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 60 * 12; ++i) {
        game.frame_with(beam_reach(*driven, game.first.world->shared_values.wind_heading));
        if (i > 60) {
            const float speed = glm::length(driven->body().velocity);
            widest = std::max(widest, glm::distance(driven->body().position, host_sailer->body().position) / (1.0f + 0.2f * speed));
        }
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(glm::distance(start, host_sailer->body().position), 40.0f) << "the host's sailer didn't sail";
    EXPECT_LT(widest, 1.0f) << "the host lost step with its driver";

    // It boosts on its own copy's charge; the host follows it through the burn.
    ASSERT_TRUE(driven->body().boost_ready) << "the driver's booster never charged";
    float boosted_widest = 0.0f;
    bool boosted = false;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 90; ++i) {
        Controls c = beam_reach(*driven, game.first.world->shared_values.wind_heading);
        c.action = 1.0f;
        game.frame_with(c);
        boosted = boosted || driven->body().boost > 0.0f;
        const float speed = glm::length(driven->body().velocity);
        boosted_widest =
            std::max(boosted_widest, glm::distance(driven->body().position, host_sailer->body().position) / (1.0f + 0.2f * speed));
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(boosted);
    EXPECT_LT(boosted_widest, 1.0f) << "the host lost step with its boosting driver";

    // Braked, the sail flies and it slows down (waiting at most 20 s for it to come under 1.5 m/s; off
    // the sand or on a dune face it runs on); the line catches up and the three copies agree, within
    // what a few frames of its speed carry it.
    Controls brake;
    brake.brake = 1.0f;
    for (int i = 0; i < 20 && glm::length(driven->body().velocity) > 1.5f; ++i) game.frames(60, brake);
    EXPECT_LT(glm::length(driven->body().velocity), 1.5f) << "braked for 20 s, it never slowed down";
    game.frames(60, brake);
    const float speed = glm::length(host_sailer->body().velocity);
    EXPECT_LT(glm::distance(driven->body().position, host_sailer->body().position), 0.5f + 0.1f * speed);
    content::SailMovement* seen = sailer_in(*game.second.world);
    ASSERT_NE(seen, nullptr);
    MotionState host_motion, seen_motion;
    ASSERT_TRUE(host_sailer->motion_state(host_motion) && seen->motion_state(seen_motion));
    EXPECT_LT(glm::distance(seen_motion.position, host_motion.position), 0.5f + 0.25f * speed);
    EXPECT_NEAR(std::remainder(seen_motion.yaw - host_motion.yaw, 2.0f * pi), 0.0f, 0.05f);
}

}  // namespace
}  // namespace korvale
