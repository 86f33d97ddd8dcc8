// Bit snapshots of a network host as the client takes them: numbers and the mask, the host clock,
// the parts of each view, spawns and removals, the states put on actors and the own actor's adoption.

#include "../world/scene_fixture.h"
#include "client_fixture.h"
#include "game/sees/sees.h"
#include "game/watch/watch.h"
#include "net_state/net_writer.h"
#include "view_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace korvale {
namespace {

using step_test::FakeModule;
using watch_test::apply;
using watch_test::Client;
using watch_test::module_bits;
using watch_test::ViewModule;

constexpr net_state::NetId spawned_id = net_state::first_spawned_net_id;

MotionState at_x(float x) {
    MotionState m;
    m.position = Vec3(x, 0.0f, 0.0f);
    return m;
}

TEST(WatchBitSnapshots, NumbersAreTakenIntoTheNewestAndTheMask) {
    struct Step {
        std::uint32_t number;
        bool taken;
        std::uint32_t newest;
        std::uint32_t mask;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"5, 7, 6 and a second 6",
         {{5, true, 5, 0}, {7, true, 7, 0b10}, {6, true, 7, 0b11}, {6, false, 7, 0b11}}},
        {"33 older is dropped, 32 older taken once",
         {{40, true, 40, 0}, {7, false, 40, 0}, {8, true, 40, 1u << 31}, {8, false, 40, 1u << 31}}},
        {"a jump of 32 keeps the old newest as the last bit", {{1, true, 1, 0}, {33, true, 33, 1u << 31}}},
        {"a longer jump forgets them all", {{1, true, 1, 0}, {2, true, 2, 1}, {40, true, 40, 0}}},
        {"the newest again is a duplicate", {{3, true, 3, 0}, {3, false, 3, 0}}},
        {"0 is never a snapshot", {{0, false, 0, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            const Step& s = k.steps[i];
            SCOPED_TRACE(i);
            // Each snapshot names an entity of its own: its view shows whether it was taken.
            const auto id = static_cast<net_state::NetId>(1000 + i);
            apply(c, {.number = s.number, .host_time_ms = 1000, .entities = {{.id = id}}});
            EXPECT_EQ(c.connection.views.contains(id), s.taken);
            EXPECT_EQ(c.connection.newest_snapshot, s.newest);
            EXPECT_EQ(c.connection.snapshot_mask, s.mask);
        }
    }
}

TEST(WatchBitSnapshots, AnOlderSnapshotFillsOnlyThePartsNoNewerOneSet) {
    Client c;
    (void)c.w.add("other");  // NetId 11
    const StatePart state{.appearance = 5};
    apply(c, {.number = 10,
              .host_time_ms = 1000,
              .entities = {{.id = 11, .motion = at_x(1.0f), .aim = AimPart{.yaw = 0.5f}}}});
    apply(c, {.number = 12, .host_time_ms = 1200, .entities = {{.id = 11, .motion = at_x(3.0f)}}});
    apply(c, {.number = 11,
              .host_time_ms = 1100,
              .entities = {{.id = 11, .motion = at_x(2.0f), .aim = AimPart{.yaw = 1.0f}, .state = state}}});
    apply(c, {.number = 9, .host_time_ms = 900, .entities = {{.id = 11, .aim = AimPart{.yaw = 1.5f}}}});

    const EntityView& view = c.connection.views.at(11);
    ASSERT_EQ(view.queue.size(), 2u);  // the motion of 11 came after 12's
    EXPECT_EQ(view.queue[0], (TimedMotion{.state = at_x(1.0f), .time = 1.0}));
    EXPECT_EQ(view.queue[1], (TimedMotion{.state = at_x(3.0f), .time = 1.2}));
    EXPECT_EQ(view.motion_number, 12u);
    ASSERT_TRUE(view.aim.has_value());
    EXPECT_NEAR(view.aim->yaw, 1.0f, 0.02f);  // 11's aim, not 9's
    EXPECT_EQ(view.aim_number, 11u);
    EXPECT_EQ(view.state, state);
    EXPECT_EQ(view.state_number, 11u);
    EXPECT_EQ(view.last_seen, 12u);
    EXPECT_TRUE(c.connection.dirty.contains(11));
}

TEST(WatchBitSnapshots, TheNewestMovesTheHostClock) {
    struct Case {
        const char* name;
        std::uint32_t number;
        std::uint32_t host_time_ms;
        double base;
        double since;
        double error;
        double local_at_newest;
        double world_clock;
    };
    // The estimate before: 10 + 0.5 s, a smoothed error of 0.05 s.
    const Case cases[] = {
        {"a jump of 0.3 s resets the estimate", 6, 10800, 10.8, 0.0, 0.0, 7.0, 10.8},
        {"0.2 s moves the smoothed error 10% of the way", 6, 10700, 10.5, 0.0, 0.065, 7.0, 10.7},
        {"an older snapshot leaves the clock", 4, 20000, 10.0, 0.5, 0.05, 1.0, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.connection.newest_snapshot = 5;
        c.connection.server_time_base = 10.0;
        c.connection.since_base = 0.5;
        c.connection.clock_error = 0.05;
        c.connection.local_clock = 7.0;
        c.connection.local_clock_at_newest = 1.0;
        apply(c, {.number = k.number, .host_time_ms = k.host_time_ms});
        EXPECT_NEAR(c.connection.server_time_base, k.base, 1e-9);
        EXPECT_NEAR(c.connection.since_base, k.since, 1e-9);
        EXPECT_NEAR(c.connection.clock_error, k.error, 1e-9);
        EXPECT_EQ(c.connection.local_clock_at_newest, k.local_at_newest);
        EXPECT_NEAR(c.w.world.shared_values.clock, k.world_clock, 1e-9);
    }
}

TEST(WatchBitSnapshots, WorldValuesReplaceTheWorldsAndOnesThatDoNotReadDropTheRest) {
    Client c;
    net_state::NetWriter values;
    snapshot::write_values(
        WorldValues{.clock = 12.5, .wind_heading = 1.0f, .wind_speed = 3.0f, .values = {{"rain", 0.5f}}},
        values);
    apply(c, {.number = 1,
              .host_time_ms = 12000,
              .confirmed_report = 4,
              .world_values = values.bytes(),
              .entities = {{.id = 1000}}});
    EXPECT_EQ(c.w.world.shared_values.clock, 12.5);
    EXPECT_EQ(c.w.world.shared_values.wind_speed, 3.0f);
    EXPECT_EQ(c.w.world.shared_values.values.get("rain"), 0.5f);
    EXPECT_TRUE(c.connection.views.contains(1000));
    EXPECT_EQ(c.connection.confirmed_report, 4u);

    const SnapshotEvent shot{.target = 10, .word = net_state::Word::intern("shot").value()};
    apply(c, {.number = 2,
              .host_time_ms = 13000,
              .confirmed_report = 3,
              .world_values = Bytes{1, 2, 3},
              .events = {shot},
              .entities = {{.id = 1001}}});
    EXPECT_EQ(c.connection.newest_snapshot, 2u);
    EXPECT_EQ(c.w.world.shared_values.clock, 13.0);  // the snapshot's own time stays taken
    EXPECT_EQ(c.w.world.shared_values.wind_speed, 3.0f);
    EXPECT_EQ(c.connection.confirmed_report, 4u);  // never goes back
    EXPECT_FALSE(c.connection.views.contains(1001));
    EXPECT_TRUE(c.connection.queued_events.empty());
}

TEST(WatchBitSnapshots, AnEntryWithoutActorOrUsableClassChangesOnlyItsView) {
    for (const std::optional<std::uint32_t> class_index :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{3}}) {
        SCOPED_TRACE(class_index ? "a class index past the table" : "no class index");
        Client c;
        c.connection.class_table = {"Fake"};
        const std::size_t actors = c.w.world.actors.actors().size();
        const std::size_t objects = c.w.world.objects.size();
        apply(c, {.number = 1,
                  .host_time_ms = 1000,
                  .entities = {{.id = spawned_id + 5,
                                .class_index = class_index,
                                .motion = at_x(2.0f),
                                .state = StatePart{}}}});
        ASSERT_TRUE(c.connection.views.contains(spawned_id + 5));
        EXPECT_TRUE(c.connection.views.at(spawned_id + 5).state.has_value());
        EXPECT_TRUE(c.connection.spawned_actors.empty());
        EXPECT_EQ(c.w.world.actors.actors().size(), actors);
        EXPECT_EQ(c.w.world.objects.size(), objects);
        EXPECT_FALSE(c.connection.dirty.contains(spawned_id + 5));
    }
}

TEST(WatchBitSnapshots, ARemovalEndsTheViewUnlessOlderThanItsLastSight) {
    Client c;
    const ActorHandle other = c.w.add("other");  // a map object's actor, NetId 11
    const ActorHandle made = c.w.add("made");    // stands for one the client spawned
    const net_state::NetId made_id = spawned_id + 1;
    c.w.world.objects[c.w.actor(made).object].net_id = made_id;
    c.connection.spawned_actors[made_id] = made;
    c.connection.seen = {11, made_id};

    apply(c, {.number = 8,
              .host_time_ms = 800,
              .entities = {{.id = 11, .state = StatePart{}}, {.id = made_id, .state = StatePart{}}}});
    apply(c,
          {.number = 7,
           .host_time_ms = 700,
           .entities = {
               {.id = 11, .removed = true}, {.id = made_id, .removed = true}, {.id = 77, .removed = true}}});
    EXPECT_TRUE(c.connection.views.contains(11));
    EXPECT_TRUE(c.connection.views.contains(made_id));
    EXPECT_FALSE(c.connection.views.contains(77));
    EXPECT_FALSE(c.w.actor(other).hidden);

    apply(c, {.number = 9,
              .host_time_ms = 900,
              .entities = {{.id = 11, .removed = true}, {.id = made_id, .removed = true}}});
    EXPECT_TRUE(c.connection.views.empty());
    EXPECT_TRUE(c.connection.seen.empty());
    EXPECT_TRUE(c.w.actor(other).hidden);  // a map object's actor stays, hidden
    EXPECT_EQ(c.w.world.actors.get(made), nullptr);
    EXPECT_TRUE(c.connection.spawned_actors.empty());
}

TEST(WatchBitSnapshots, MoreThan4096ModuleBitsDropTheSnapshot) {
    for (const std::uint32_t count : {4096u, 4097u}) {
        SCOPED_TRACE(count);
        Client c;
        c.connection.own_actor.reset();
        const StatePart state{.module_bits = BitString{.bytes = Bytes((count + 7) / 8, 0), .count = count}};
        apply(c, {.number = 1, .host_time_ms = 100, .entities = {{.id = 11, .state = state}}});
        const bool read = count <= max_module_bits;
        EXPECT_EQ(c.connection.views.contains(11), read);
        EXPECT_EQ(c.connection.newest_snapshot, read ? 1u : 0u);
        const auto sent = c.sent();
        EXPECT_EQ(c.count<SnapshotAck>(sent), 1u);  // acknowledged, taken or not
    }
}

TEST(WatchBitSnapshots, TheOwnActorIsAdoptedOnlyOnceItsModuleStatesCame) {
    Client c;
    c.connection.own_actor.reset();
    c.w.world.players.clear();
    c.connection.player_name = "Ada";
    auto frame = [&](Bytes message) {
        c.script->to_deliver = {std::move(message)};
        Watch::update(c.connection, c.w.world, 1.0f / 60.0f, 60);
        return c.sent();
    };
    const StatePart state{.module_bits = module_bits({std::nullopt})};
    for (std::uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const auto sent = frame(watch_test::snapshot_message(
            {.number = n, .host_time_ms = 50 * n, .entities = {{.id = 10, .state = state}}}));
        EXPECT_FALSE(c.connection.own_actor.has_value());
        EXPECT_TRUE(c.w.world.players.empty());
        EXPECT_EQ(c.count<SnapshotAck>(sent), 1u);
    }

    // The full states the host sends as the player joins: the fake stands at x = 4.
    net_state::NetWriter full;
    c.mover().position.x = 4.0f;
    c.mover().write_state(full);
    c.mover().position.x = 0.0f;
    (void)frame(
        ServerMessage{.body = ServerMessage::ModuleStates{.id = 10, .states = {{0, full.bytes()}}}}.encode());
    ASSERT_EQ(c.connection.own_actor, c.own);
    ASSERT_TRUE(c.w.world.players.contains(0));
    const Player& player = c.w.world.players.at(0);
    EXPECT_EQ(player.name, "Ada");
    EXPECT_EQ(player.actor, c.own);
    EXPECT_NEAR(player.respawn_position.x, 4.0f, 1e-3f);  // where its states put it
    EXPECT_TRUE(c.connection.seen.contains(10));
    EXPECT_TRUE(c.connection.pending_module_states.empty());

    const auto sent = frame(watch_test::snapshot_message({.number = 4, .host_time_ms = 200}));
    EXPECT_EQ(c.count<SnapshotAck>(sent), 0u);  // the reports carry it now
}

TEST(WatchBitSnapshots, FullStatesOfAFollowedEntityWaitUntilItsStateIsApplied) {
    Client c;
    const ActorHandle other = c.w.add("other");  // NetId 11
    auto frame = [&](std::vector<Bytes> messages) {
        c.script->to_deliver = std::move(messages);
        Watch::update(c.connection, c.w.world, 1.0f / 60.0f, 60);
    };
    net_state::NetWriter full;
    c.w.fake(other).position.x = 6.0f;
    c.w.fake(other).write_state(full);
    c.w.fake(other).position.x = 0.0f;
    frame({watch_test::snapshot_message(
               {.number = 1, .host_time_ms = 100, .entities = {{.id = 11, .motion = at_x(0.0f)}}}),
           ServerMessage{.body = ServerMessage::ModuleStates{.id = 11, .states = {{0, full.bytes()}}}}
               .encode()});
    EXPECT_EQ(c.connection.pending_module_states.size(), 1u);  // no state yet, so not seen
    EXPECT_EQ(c.w.fake(other).position.x, 0.0f);

    frame({watch_test::snapshot_message(
        {.number = 2, .host_time_ms = 150, .entities = {{.id = 11, .state = StatePart{}}}})});
    EXPECT_TRUE(c.connection.pending_module_states.empty());
    EXPECT_EQ(c.w.fake(other).position.x, 6.0f);
}

TEST(WatchBitSnapshots, ModuleBitsGoWhereTheClientDoesNotPredict) {
    enum class Whose : std::uint8_t { own, driven, other };
    struct Case {
        const char* name;
        Whose whose;
        ViewModule::Script script;
        std::optional<std::uint8_t> bits;
        bool read;
    };
    const Case cases[] = {
        {"another's module reads its bits", Whose::other, {}, 7, true},
        {"another's mover too", Whose::other, {.moves = true}, 7, true},
        {"a module without bits has nothing", Whose::other, {}, std::nullopt, false},
        {"the own mover is predicted",
         Whose::own,
         {.moves = true, .takes_state_when_driven = true},
         7,
         false},
        {"the own busy module is predicted", Whose::own, {.busy = Busy::idle}, 7, false},
        {"the own actor's other modules read", Whose::own, {}, 7, true},
        {"a driven mover that takes states when driven",
         Whose::driven,
         {.moves = true, .takes_state_when_driven = true},
         7,
         true},
        {"a driven mover that does not", Whose::driven, {.moves = true}, 7, false},
        {"a driven mover with no bits",
         Whose::driven,
         {.moves = true, .takes_state_when_driven = true},
         std::nullopt,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        const ActorHandle trailer = c.w.add("trailer");  // NetId 11, towed by the own actor
        c.w.actor(trailer).towed_by = c.own;
        const ActorHandle other = c.w.add("other");  // NetId 12
        const ActorHandle target = k.whose == Whose::own ? c.own : k.whose == Whose::driven ? trailer : other;
        const net_state::NetId id = c.w.world.objects[c.w.actor(target).object].net_id;
        c.w.actor(target).hidden = true;
        ViewModule& module = watch_test::add_view_module(c.w, target, k.script);
        apply(c, {.number = 1,
                  .host_time_ms = 100,
                  .entities = {
                      {.id = id, .state = StatePart{.module_bits = module_bits({std::nullopt, k.bits})}}}});
        Watch::apply_states(c.connection, c.w.world);
        EXPECT_EQ(module.read, k.read ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{});
        EXPECT_FALSE(c.w.actor(target).hidden);
        EXPECT_TRUE(c.connection.seen.contains(id));
        EXPECT_TRUE(c.connection.dirty.empty());
    }
}

TEST(WatchBitSnapshots, ASeatedActorGetsOutUnlessItsClipIsEnding) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> stage;  // seated in the car's back seat at this stage; none: not seated
        bool seat_in_state;                 // the state names that seat, seated
        bool seated;                        // afterwards
    };
    const Case cases[] = {
        {"a state's seat seats it", std::nullopt, true, true},
        {"a seated rider gets out", ride_stage::seated, false, false},
        {"a rider getting out with no clip left stays", ride_stage::getting_out, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        const ActorHandle car =
            c.w.add("car", FakeModule::Script{.seats = {Seat{.name = "driver"}, Seat{.name = "back"}}});
        const ActorHandle rider = c.w.add("rider");  // NetId 12
        if (k.stage) {
            c.w.seat(rider, car, 1);
            c.w.actor(rider).seat->ride_stage = *k.stage;
        }
        StatePart state;
        if (k.seat_in_state)
            state.seated = SeatPart{.vehicle = 11, .seat = 1, .pose_kind = ride_stage::seated};
        apply(c, {.number = 1, .host_time_ms = 100, .entities = {{.id = 12, .state = state}}});
        Watch::apply_states(c.connection, c.w.world);
        const Actor& r = c.w.actor(rider);
        ASSERT_EQ(r.seat.has_value(), k.seated);
        if (r.seat) {
            EXPECT_EQ(r.seat->vehicle, car);
            EXPECT_EQ(r.seat->seat_index, 1u);
        }
    }
}

TEST(WatchBitSnapshots, AtMost256HappeningsWaitTheOldestDropped) {
    Client c;
    const net_state::Word shot = net_state::Word::intern("shot").value();
    for (std::uint32_t n = 1; n <= 3; ++n) {
        BitSnapshot s{.number = n, .host_time_ms = 1000 * n};
        for (int i = 0; i < 100; ++i)
            s.events.push_back(SnapshotEvent{
                .target = 11, .word = shot, .point = Vec3(float(100 * (n - 1) + i), 0.0f, 0.0f)});
        apply(c, s);
    }
    ASSERT_EQ(c.connection.queued_events.size(), max_queued_events);
    EXPECT_NEAR(c.connection.queued_events.front().event.point.x, 44.0f, 0.05f);
    EXPECT_EQ(c.connection.queued_events.front().time, 1.0);
    EXPECT_NEAR(c.connection.queued_events.back().event.point.x, 299.0f, 0.05f);
    EXPECT_EQ(c.connection.queued_events.back().time, 3.0);
}

TEST(WatchBitSnapshots, WhatSeesWritesTheClientTakesAndItsAcknowledgementConfirms) {
    Client c;
    c.connection.own_actor.reset();              // so the acknowledgements go alone
    const ActorHandle other = c.w.add("other");  // NetId 11
    ViewModule& module = watch_test::add_view_module(c.w, other);

    // The host's side: the other actor 4 m ahead of the player, walking and firing.
    const net_state::Word walking = net_state::Word::intern("walking").value();
    const Sketch sketch{
        .state = StatePart{.module_bits = module_bits({std::nullopt, 9}), .activity = walking},
        .motion =
            MotionState{.position = Vec3(0.5f, 0.0f, 4.0f), .yaw = 0.5f, .velocity = Vec3(1.0f, 0.0f, 1.8f)},
        .aim = AimPart{.yaw = 0.5f, .pitch = 0.1f, .distance = 20.0f},
        .controls = ControlsPart{.throttle = 7, .steer = -3, .buttons = 0b01000},
        .id = 11,
        .sphere = SightSphere{.centre = Vec3(0.5f, 1.0f, 4.0f), .radius = 0.5f}};
    Sees sees;
    SketchMap sketches{{11, sketch}};
    sees::SeenMap seen{{11, 10.0}};
    const std::vector<net_state::NetId> driven{10};
    const sees::Viewer viewer{.eye = Vec3(0.0f, 1.5f, 0.0f), .look = Vec3(0.0f, 0.0f, 1.0f)};
    auto scene = [&](double now) {
        return sees::Scene{
            .sketches = sketches, .seen = seen, .driven = driven, .viewer = viewer, .now = now};
    };

    Watch::apply_snapshot(c.connection, c.w.world, watch_test::sees_payload(sees, scene(1.0), 1000));
    Watch::apply_states(c.connection, c.w.world);
    ASSERT_TRUE(c.connection.views.contains(11));
    const EntityView& view = c.connection.views.at(11);
    EXPECT_EQ(view.state, sketch.state);
    EXPECT_EQ(view.controls, sketch.controls);
    ASSERT_TRUE(view.aim.has_value() && view.aim->distance.has_value());
    EXPECT_NEAR(view.aim->yaw, 0.5f, 0.02f);
    EXPECT_NEAR(*view.aim->distance, 20.0f, 1.0f);
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].state, sees.bases.at(11).motion->state);  // what the host counts on
    EXPECT_EQ(view.queue[0].time, 1.0);
    EXPECT_EQ(module.read, std::vector<std::uint32_t>{9});

    // The client's acknowledgement confirms what the host sent.
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), 1u);
    const AckResult acked = sees.acknowledge(std::get<SnapshotAck>(sent[0].second.body), 1.05);
    EXPECT_EQ(acked.acknowledged, 1u);
    EXPECT_TRUE(sees.bases.at(11).confirmed);

    // Out of sight: the removal ends the view and hides the map object's actor.
    seen.clear();
    Watch::apply_snapshot(c.connection, c.w.world, watch_test::sees_payload(sees, scene(1.1), 1100));
    EXPECT_FALSE(c.connection.views.contains(11));
    EXPECT_TRUE(c.w.actor(other).hidden);
}

// A network client's copy of the fixture map, with the truck's class at index 0.
struct ScenedClient {
    scene_test::Scene scene{false};
    std::shared_ptr<watch_test::Script> script = std::make_shared<watch_test::Script>();
    ClientConnection connection;

    ScenedClient() {
        (void)scene.start(scene_test::Scene::yard());
        connection.transport = std::make_unique<watch_test::ScriptedTransport>(script);
        connection.phase = phase::Joined{1};
        connection.class_table = {"Truck"};
    }
    void apply(const BitSnapshot& s) {
        Watch::apply_snapshot(connection, scene.world, snapshot::write_bit_snapshot(s));
    }
};

TEST(WatchBitSnapshots, ANewEntryOfAClassSpawnsItsActorWithinTheCapOfViews) {
    ScenedClient c;
    const net_state::NetId truck = spawned_id + 1;
    c.apply({.number = 1, .host_time_ms = 100, .entities = {{.id = truck, .class_index = 0}}});
    ASSERT_TRUE(c.connection.spawned_actors.contains(truck));
    const Actor* actor = c.scene.world.actors.get(c.connection.spawned_actors.at(truck));
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(c.scene.world.objects[actor->object].net_id, truck);
    EXPECT_EQ(c.scene.world.objects[actor->object].name, fmt::format("Truck {}", truck));
    EXPECT_TRUE(c.connection.dirty.contains(truck));

    // Views up to the cap, then one more of the class.
    BitSnapshot full{.number = 2, .host_time_ms = 200};
    for (net_state::NetId i = 0; c.connection.views.size() + full.entities.size() < max_views; ++i)
        full.entities.push_back(EntityUpdate{.id = spawned_id + 1000 + i});
    const net_state::NetId beyond = spawned_id + 2;
    full.entities.push_back(EntityUpdate{.id = beyond, .class_index = 0});
    c.apply(full);
    EXPECT_EQ(c.connection.views.size(), max_views);
    EXPECT_FALSE(c.connection.views.contains(beyond));
    EXPECT_FALSE(c.connection.spawned_actors.contains(beyond));
    EXPECT_FALSE(c.connection.dirty.contains(beyond));

    // A removal makes room.
    c.apply({.number = 3,
             .host_time_ms = 300,
             .entities = {{.id = spawned_id + 1000, .removed = true}, {.id = beyond, .class_index = 0}}});
    EXPECT_TRUE(c.connection.views.contains(beyond));
    EXPECT_TRUE(c.connection.spawned_actors.contains(beyond));
}

TEST(WatchBitSnapshots, OnlyAJoinedNetworkConnectionTakesThem) {
    struct Case {
        const char* name;
        bool joined;
        bool local;
        bool taken;
    };
    const Case cases[] = {
        {"joined over the network", true, false, true},
        {"still connecting", false, false, false},
        {"a local link", true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c(k.local);
        if (!k.joined) c.connection.phase = phase::Connecting{};
        c.script->to_deliver = {
            watch_test::snapshot_message({.number = 1, .host_time_ms = 100, .entities = {{.id = 11}}})};
        Watch::update(c.connection, c.w.world, 1.0f / 60.0f, 60);
        EXPECT_EQ(c.connection.newest_snapshot, k.taken ? 1u : 0u);
        EXPECT_EQ(c.connection.views.contains(11), k.taken);
    }
}

}  // namespace
}  // namespace korvale
