// What the host's messages and byte snapshots make of the client's world copy: happenings, the own
// actor's items, byte snapshot tables kept and refused, actor and object states and dropped items.

#include "../world/scene_fixture.h"
#include "client_fixture.h"
#include "game/snapshot/snapshot.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace korvale {
namespace {

using watch_test::Client;

TEST(WatchWorldCopy, HappeningsReachTheActorsTheyBelongTo) {
    Client c;
    const ActorHandle other = c.w.add("other");  // NetId 11
    const net_state::Word shot = net_state::Word::intern("shot").value();
    auto happen = [&](Happening h) { Watch::apply_message(c.connection, c.w.world, ServerMessage{.body = std::move(h)}); };

    happen(Happening{.target = 77, .module = 0, .body = Happening::Event{.word = shot}});
    EXPECT_TRUE(c.w.world.happenings.empty());  // no actor has object 77

    happen(Happening{.target = 10, .module = 0, .body = Happening::Event{.word = shot, .magnitude = 2.0f}});
    happen(Happening{.target = 10, .module = std::nullopt, .body = Happening::Event{.word = shot}});
    happen(Happening{.target = 10, .body = Happening::Hit{.hit = 11, .amount = 5.0f, .taken = 4.0f, .downed = true}});
    happen(Happening{.target = 10, .body = Happening::Hit{.hit = 77}});
    ASSERT_EQ(c.w.world.happenings.size(), 4u);
    const auto& event = std::get<world::ModuleEvent>(c.w.world.happenings[0].what);
    EXPECT_EQ(event.actor, c.own);
    EXPECT_EQ(event.module, 0u);
    EXPECT_EQ(event.event.name, shot);
    EXPECT_EQ(event.event.amount, 2.0f);
    EXPECT_EQ(std::get<world::ModuleEvent>(c.w.world.happenings[1].what).module, whole_actor_event);
    const auto& hit = std::get<world::DamageDone>(c.w.world.happenings[2].what);
    EXPECT_EQ(hit.attacker, c.own);
    EXPECT_EQ(hit.target, other.index);
    EXPECT_EQ(hit.damage.amount, 5.0f);
    EXPECT_EQ(hit.harm, 4.0f);
    EXPECT_TRUE(hit.downed);
    EXPECT_EQ(std::get<world::DamageDone>(c.w.world.happenings[3].what).target, unpushed_actor_index);
}

TEST(WatchWorldCopy, TheInventoryViewWaitsForTheOwnActorThenReplacesItsItems) {
    Client c;
    c.connection.own_actor.reset();
    ItemStack canteen;
    canteen.item = "Canteen";
    c.connection.inventory_view = InventoryUpdate{
        .equipment = EquipmentView{.slots = {{"belt", canteen}, {"hand", std::nullopt}}, .wield_slot = "hand"},
        .held_out = {HeldOutView{.item = "Canteen", .slot_path = "belt", .screen = "drink", .hands = 1}},
        .looks_through = "belt"};
    Watch::update(c.connection, c.w.world, 1.0f / 60.0f, 60);
    EXPECT_TRUE(c.connection.inventory_view.has_value());

    c.connection.own_actor = c.own;
    Watch::update(c.connection, c.w.world, 1.0f / 60.0f, 60);
    EXPECT_FALSE(c.connection.inventory_view.has_value());
    const Actor& own = c.w.actor(c.own);
    ASSERT_TRUE(own.inventory.has_value());
    EXPECT_EQ(own.inventory->wield_slot, "hand");
    ASSERT_EQ(own.inventory->slots.size(), 2u);
    EXPECT_EQ(own.inventory->slots[0].stack->item, "Canteen");
    EXPECT_EQ(own.held_out, (std::vector<HeldOutItem>{{.item = "Canteen", .path = "belt", .hold_screen = "drink", .hands = 1}}));
    EXPECT_FALSE(own.held_item.has_value());  // no such item class in this world

    c.connection.inventory_view = InventoryUpdate{};
    Watch::update(c.connection, c.w.world, 1.0f / 60.0f, 60);
    EXPECT_FALSE(c.w.actor(c.own).inventory.has_value());
    EXPECT_TRUE(c.w.actor(c.own).held_out.empty());
}

// A described object without an actor.
EntityState described(std::string class_name, ObjectDescription d) {
    return EntityState{.class_name = std::move(class_name), .bytes = snapshot::write_description(d)};
}

// The full state of a fake at x = `x`.
Bytes fake_state(step_test::FakeModule& fake, float x) {
    const Vec3 kept = fake.position;
    fake.position.x = x;
    net_state::NetWriter w;
    fake.write_state(w);
    fake.position = kept;
    return w.bytes();
}

TEST(WatchWorldCopy, HeldModuleStatesGoToSeenActorsButNotToTheOwnMovers) {
    struct Case {
        const char* name;
        bool own_known;
        bool to_own;       // else the other actor
        bool seen;
        Busy busy;
        std::uint8_t index;
        float x;           // the actor's x afterwards
        std::size_t held;  // entries still held
    };
    const Case cases[] = {
        {"another's actor takes it", true, false, true, Busy::no_answer, 0, 5.0f, 0},
        {"not seen yet, no own actor: it waits", false, false, false, Busy::no_answer, 0, 0.0f, 1},
        {"not seen yet, own actor known: dropped", true, false, false, Busy::no_answer, 0, 0.0f, 0},
        {"a module index past the actor's", true, false, true, Busy::no_answer, 1, 0.0f, 0},
        {"the own mover keeps its prediction", true, true, true, Busy::no_answer, 0, 0.0f, 0},
        {"the own busy module waits out the hold", true, true, true, Busy::busy, 0, 0.0f, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        const ActorHandle other = c.w.add("other");
        if (!k.own_known)
            c.connection.own_actor.reset();
        const ActorHandle target = k.to_own ? c.own : other;
        const net_state::NetId id = k.to_own ? 10 : 11;
        c.w.fake(target).script.busy = k.busy;
        c.connection.correction_hold = 0.3f;
        if (k.seen)
            c.connection.seen.insert(id);
        c.connection.pending_module_states.push_back(
            PendingModuleStates{.id = id, .states = {{k.index, fake_state(c.w.fake(target), 5.0f)}}});
        Watch::apply_pending_module_states(c.connection, c.w.world);
        EXPECT_EQ(c.w.fake(target).position.x, k.x);
        EXPECT_EQ(c.connection.pending_module_states.size(), k.held);
    }
}

TEST(WatchWorldCopy, MoverStatesApplyOnlyWithANewerNumber) {
    Client c;
    auto correct = [&](std::uint32_t number, float x) {
        net_state::NetWriter w;
        w.write_f32(x);
        w.write_f32(0.0f);
        Watch::apply_message(c.connection, c.w.world,
                             ServerMessage{.body = ServerMessage::MoverStates{
                                               .number = number, .states = {MoverState{.id = 10, .module = 0, .bytes = w.bytes()}}}});
    };
    struct Step {
        std::uint32_t number;
        float x;
        float kept_x;
        std::uint32_t kept_number;
    };
    for (const Step& s : {Step{3, 1.0f, 1.0f, 3}, Step{3, 2.0f, 1.0f, 3}, Step{2, 5.0f, 1.0f, 3}, Step{4, 6.0f, 6.0f, 4}}) {
        SCOPED_TRACE(s.number);
        correct(s.number, s.x);
        EXPECT_EQ(c.mover().position.x, s.kept_x);
        EXPECT_EQ(c.connection.mover_states_number, s.kept_number);
    }
}

TEST(WatchByteSnapshots, TablesAreKeptOrRefusedWithTheirReason) {
    const SnapshotTable with_seven = {{7, described("", {.item_count = 3})}};
    const SnapshotTable with_eight = {{8, described("", {.item_count = 1})}};
    const SnapshotTable seven_changed = {{7, described("", {.item_count = 4})}};

    struct Case {
        const char* name;
        std::uint32_t kept;  // tables 1..kept are kept, each `with_eight`
        Bytes payload;
        const char* error;
    };
    const Case cases[] = {
        {"a fresh table", 0, snapshot::write_byte_snapshot(1, with_seven, nullptr, 0), nullptr},
        {"not newer than the newest", 5, snapshot::write_byte_snapshot(5, with_seven, nullptr, 0), "snapshot 5 is old"},
        {"against a kept table", 3, snapshot::write_byte_snapshot(9, with_seven, &with_eight, 2), nullptr},
        {"a base that fell out of the ring", 61, snapshot::write_byte_snapshot(62, with_seven, &with_eight, 1),
         "no snapshot 1 to read 62 against"},
        {"a change of what the base lacks", 3, snapshot::write_byte_snapshot(4, seven_changed, &with_seven, 3),
         "7 changed but isn't there"},
        {"a removal of what the base lacks", 3, snapshot::write_byte_snapshot(4, with_eight, &with_seven, 3), nullptr},
        {"bytes that do not read", 0, Bytes{1, 0, 0}, "it ends too soon"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        for (std::uint32_t n = 1; n <= k.kept; ++n) {
            c.connection.kept_byte_snapshots.emplace_back(n, with_eight);
            while (c.connection.kept_byte_snapshots.size() > max_kept_byte_snapshots)
                c.connection.kept_byte_snapshots.pop_front();
        }
        const auto before = c.connection.kept_byte_snapshots;
        c.connection.pending_byte_snapshot = k.payload;
        const Status read = Watch::read_byte_snapshot(c.connection, c.w.world);
        EXPECT_FALSE(c.connection.pending_byte_snapshot.has_value());
        const auto sent = c.sent();
        if (k.error) {
            ASSERT_TRUE(read.failed());
            EXPECT_EQ(read->text, k.error);
            EXPECT_EQ(c.connection.kept_byte_snapshots, before);
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_FALSE(read.failed()) << read->text;
        ASSERT_LE(c.connection.kept_byte_snapshots.size(), max_kept_byte_snapshots);
        ASSERT_EQ(sent.size(), 1u);
        const auto& ack = std::get<ClientMessage::Ack>(sent[0].second.body);
        EXPECT_EQ(ack.snapshot, c.connection.kept_byte_snapshots.back().first);
    }

    // The 61st table drops the oldest.
    Client c;
    for (std::uint32_t n = 1; n <= 61; ++n) {
        c.connection.pending_byte_snapshot = snapshot::write_byte_snapshot(n, with_eight, nullptr, 0);
        ASSERT_FALSE(Watch::read_byte_snapshot(c.connection, c.w.world).failed());
    }
    ASSERT_EQ(c.connection.kept_byte_snapshots.size(), 60u);
    EXPECT_EQ(c.connection.kept_byte_snapshots.front().first, 2u);
}

TEST(WatchByteSnapshots, AnActorWithAnotherModuleCountGetsOnlyItsLinks) {
    Client c;
    WorldObject crate;
    crate.name = "crate";
    crate.net_id = 500;
    c.w.world.objects.push_back(crate);
    c.w.actor(c.own).hidden = true;
    ActorState state;
    state.modules = {{}, {}};  // the actor has one
    state.controls.throttle = 1.0f;
    state.carrying = std::pair{net_state::NetId{500}, Mat4(1.0f)};
    c.connection.kept_byte_snapshots.emplace_back(
        1, SnapshotTable{{10, EntityState{.class_name = "Fake", .bytes = snapshot::write_actor_state(state)}}});
    ASSERT_FALSE(Watch::apply_newest_table(c.connection, c.w.world).failed());
    const Actor& own = c.w.actor(c.own);
    EXPECT_TRUE(own.hidden);
    EXPECT_EQ(own.controls.throttle, 0.0f);
    ASSERT_TRUE(own.carried.has_value());
    EXPECT_EQ(own.carried->object, 1u);
}

TEST(WatchByteSnapshots, AStateThatDoesNotReadIsToldOncePerObject) {
    Client c;
    c.connection.own_actor.reset();  // not joined: the actor is another's
    c.connection.phase = phase::Connecting{};
    ActorState bad;
    bad.modules = {{1, 2, 3}};  // the fake's state is five floats
    ActorState good;
    {
        net_state::NetWriter w;
        c.mover().write_state(w);
        good.modules = {w.bytes()};
    }
    auto apply = [&](const ActorState& state) {
        c.connection.kept_byte_snapshots.emplace_back(
            c.connection.kept_byte_snapshots.size() + 1,
            SnapshotTable{{10, EntityState{.class_name = "Fake", .bytes = snapshot::write_actor_state(state)}}});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Watch::apply_newest_table(c.connection, c.w.world).failed());
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(apply(bad), "watching: own's state didn't read\n");
    EXPECT_EQ(apply(bad), "");
    EXPECT_EQ(apply(good), "");
    EXPECT_EQ(apply(bad), "watching: own's state didn't read\n");
}

TEST(WatchByteSnapshots, DroppedItemsLieInTheWorldUntilTheTableLosesThem) {
    scene_test::Scene scene(false);
    (void)scene.start(scene_test::Scene::yard());
    World& world = scene.world;
    ClientConnection connection;
    auto script = std::make_shared<watch_test::Script>();
    connection.transport = std::make_unique<watch_test::ScriptedTransport>(script);
    const net_state::NetId id = net_state::first_spawned_net_id + 5;
    const Mat4 there = glm::translate(Mat4(1.0f), Vec3(4.0f, 0.0f, 2.0f));
    const std::size_t objects = world.objects.size();

    auto apply = [&](SnapshotTable table) {
        connection.kept_byte_snapshots.emplace_back(connection.kept_byte_snapshots.size() + 1, std::move(table));
        const Status applied = Watch::apply_newest_table(connection, world);
        EXPECT_FALSE(applied.failed()) << applied->text;
    };
    apply({{id, described("Canteen", {.item_count = 0, .placement = there})}});
    ASSERT_EQ(world.objects.size(), objects + 1);  // an object, no actor
    ASSERT_TRUE(connection.tracked_objects.contains(id));
    const std::uint32_t index = connection.tracked_objects.at(id);
    EXPECT_TRUE(connection.spawned_actors.empty());
    EXPECT_EQ(world.objects[index].net_id, id);
    ASSERT_TRUE(world.objects[index].item_stack.has_value());
    EXPECT_EQ(world.objects[index].item_stack->count, 1u);  // a count of 0 is one
    EXPECT_EQ(world.objects[index].placement, there);

    // Carried: its carrier places it.
    apply({{id, described("Canteen", {.carried = true, .item_count = 3})}});
    EXPECT_EQ(world.objects[index].placement, there);
    EXPECT_EQ(world.objects[index].item_stack->count, 3u);

    apply({});
    EXPECT_TRUE(world.objects[index].gone);
    EXPECT_FALSE(connection.tracked_objects.contains(id));
}

}  // namespace
}  // namespace korvale
