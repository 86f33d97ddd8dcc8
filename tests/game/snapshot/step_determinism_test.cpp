// Two fresh worlds fed the same scripted inputs step to the same byte snapshots, step after step;
// and a scripted player drives a fake mover on a host's world and on a client's copy alike.

#include "../world/step_doubles.h"

#include "game/snapshot/snapshot.h"
#include "game/snapshot/world_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

// A small convoy and crowd: a player's truck towing a trailer, a bus with a passenger, bots that
// bump into each other, a sleeper and a gun that hits the bus.
void build(StepWorld& w) {
    const ActorHandle truck = w.add("truck", FakeModule::Script{.mass = 3000.0f, .body_radius = 2.0f,
                                                                .tow_point = Vec3(0, 0, -3), .moves = true,
                                                                .speed = 8.0f});
    const ActorHandle trailer = w.add("trailer", FakeModule::Script{.body_radius = 2.0f, .tow_load = Vec3(0, -1, 0)},
                                      Vec3(0, 0, -5));
    w.actor(trailer).towed_by = truck;
    w.add_player(truck);
    const ActorHandle bus = w.add("bus", FakeModule::Script{.body_radius = 2.5f, .harm_per_amount = 0.5f,
                                                            .seats = {Seat{.name = "driver"}, Seat{}}},
                                  Vec3(6, 0, 0));
    const ActorHandle passenger = w.add("passenger", FakeModule::Script{.hit_box = true, .rides = true}, Vec3(6, 0, 0));
    w.seat(passenger, bus, 1);
    for (int i = 0; i < 6; ++i) {
        const ActorHandle bot = w.add("bot" + std::to_string(i),
                                      FakeModule::Script{.mass = 70.0f, .body_radius = 0.5f, .speed = 2.0f},
                                      Vec3(float(i) * 0.8f, 0, 4));
        w.add_ai(bot, "wave");
    }
    const ActorHandle sleeper = w.add("sleeper", FakeModule::Script{.body_radius = 0.5f}, Vec3(3, 0, 4));
    w.actor(sleeper).asleep = 0.0f;
    w.add("gun", FakeModule::Script{.deals = {ModuleHit{.target = bus.index, .damage = {.amount = 1.0f}}},
                                    .raises = {TickEvent{.name = net_state::Word::intern("shot").value()}}});
}

// The scripted input of step `i`, the same for every world.
void feed(StepWorld& w, int i) {
    std::uint32_t x = 2463534242u ^ static_cast<std::uint32_t>(i * 2654435761u);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    Controls c;
    c.throttle = (x & 1) ? 1.0f : 0.5f;
    c.steer = float(int(x >> 8 & 7) - 3) * 0.25f;
    if ((x >> 12 & 3) == 0) c.pressed = controls::action_bit("horn");
    play::merge_controls(w.world.players, 0, c, false);
    // Every bot's drive presses its action and goes forward.
    for (Actor& actor : w.world.actors.actors()) {
        if (std::holds_alternative<AiDriver>(actor.driver)) {
            actor.controls.throttle = 1.0f;
            actor.controls.steer = float(int(x >> (actor.index % 16) & 3) - 1) * 0.5f;
        }
    }
}

std::vector<std::uint8_t> snapshot_of(const World& world, std::uint32_t number) {
    return snapshot::write_byte_snapshot(number, snapshot::entity_table(world), nullptr, 0);
}

TEST(StepDeterminism, SameInputsSameSnapshotsEveryStep) {
    StepWorld a;
    StepWorld b;
    build(a);
    build(b);
    for (int i = 0; i < 300; ++i) {
        feed(a, i);
        feed(b, i);
        a.world.step_actors(1.0f / 120.0f);
        b.world.step_actors(1.0f / 120.0f);
        const std::vector<std::uint8_t> sa = snapshot_of(a.world, static_cast<std::uint32_t>(i));
        ASSERT_EQ(sa, snapshot_of(b.world, static_cast<std::uint32_t>(i))) << "step " << i;
    }
    // The worlds did move and fight: the truck drove off, the bus took hits.
    EXPECT_GT(a.fake(ActorHandle{0, 1}).position.z, 1.0f);
    EXPECT_LT(a.fake(ActorHandle{2, 3}).health, 100.0f);
    EXPECT_EQ(a.world.happenings.size(), b.world.happenings.size());
}

TEST(StepDeterminism, AScriptedPlayerDrivesOnTheHostAndOnAClientCopy) {
    for (const bool client : {false, true}) {
        SCOPED_TRACE(client ? "client copy" : "host");
        StepWorld w(client);
        build(w);
        for (int i = 0; i < 120; ++i) {
            feed(w, i);
            w.world.advance(1.0f / 60.0f, 120);
        }
        EXPECT_GT(w.fake(ActorHandle{0, 1}).position.z, 1.0f);
        EXPECT_TRUE(w.fake(ActorHandle{1, 2}).towed);
        EXPECT_EQ(w.world.copy_part.pending_out.empty(), !client);      // the horn presses wait to be sent
        EXPECT_EQ(w.fake(ActorHandle{2, 3}).health < 100.0f, !client);  // only the host applies damage
    }
}

}  // namespace
}  // namespace korvale
