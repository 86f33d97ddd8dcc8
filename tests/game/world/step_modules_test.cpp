// Module ticks in towing order, their outputs, the damage step, module events and the aim kick.

#include "code/soft_lock_settings.h"
#include "step_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale {
namespace {

using step_test::FakeModule;
using step_test::StepWorld;

// Checks what one world step does with modules' ticks and outputs, and what a batch of hits does
// to the actors it strikes. The tests build a StepWorld, give its actors scripted modules, run
// step_actors or apply_hits, then read the results from the fakes, the happenings and the host and
// client parts. The fakes share the world's journal; the helper here keeps its entries that end in
// ".tick" and cuts those five characters, so "truck.tick" gives "truck", in tick order. Links such
// as towing, seats and players need the handles that add returns, so they are set after it and
// before the step.
std::vector<std::string> ticks(const step_test::Journal& journal) {
    std::vector<std::string> out;
    for (const std::string& e : journal) {
        if (e.ends_with(".tick")) out.push_back(e.substr(0, e.size() - 5));
    }
    return out;
}

// The actors are added in an order that does not suit towing, so a step that ticked them as added
// would fail. Sorted by depth, walker and tractor (0) come first, then truck and cart (1), then
// trailer (2); within one depth the order of adding holds.
TEST(ModuleTicks, TowersTickBeforeWhatTheyTow) {
    StepWorld w;
    const ActorHandle trailer = w.add("trailer");
    const ActorHandle truck = w.add("truck", FakeModule::Script{.mass = 3000.0f, .tow_point = Vec3(0, 0, -2)});
    const ActorHandle walker = w.add("walker");
    const ActorHandle cart = w.add("cart", FakeModule::Script{.tow_load = Vec3(1, 2, 3)});
    const ActorHandle tractor = w.add("tractor", FakeModule::Script{.tow_point = Vec3(0, 0, -1)}, Vec3(10, 0, 0));
    w.actor(trailer).towed_by = cart;  // depth 2
    w.actor(cart).towed_by = tractor;  // depth 1
    w.actor(truck).towed_by = tractor;
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(ticks(*w.journal), (std::vector<std::string>{"walker", "tractor", "truck", "cart", "trailer"}));
    EXPECT_TRUE(w.fake(cart).towed);
    // The tow point is given in the tower's own space: the tractor stands at (10, 0, 0) and its
    // point is (0, 0, -1), so the cart sees (10, 0, -1).
    EXPECT_EQ(w.fake(cart).tow_point_seen, Vec3(10, 0, -1));
    // The tractor's script sets no mass, unlike the truck's, and what it tows then sees an
    // infinite one.
    EXPECT_EQ(w.fake(cart).tower_mass_seen, std::numeric_limits<float>::infinity());
    // The cart ticks after its tower, so the load it returns is stored on the tractor's actor when
    // the tractor's own tick is already over.
    EXPECT_EQ(w.actor(tractor).tow_load, Vec3(1, 2, 3));  // seen by the tractor next step
    EXPECT_FALSE(w.fake(trailer).towed);                   // the cart gives no tow point
    EXPECT_FALSE(w.fake(walker).towed);

    // A towing cycle cannot loop.
    StepWorld loop;
    const ActorHandle a = loop.add("a");
    const ActorHandle b = loop.add("b");
    loop.actor(a).towed_by = b;
    loop.actor(b).towed_by = a;
    loop.world.step_actors(1.0f / 60.0f);
    // Neither actor has a top tower to count its depth from, yet each ticks exactly once, in the
    // order of adding.
    EXPECT_EQ(ticks(*loop.journal), (std::vector<std::string>{"a", "b"}));
}

// Riding alone does not decide who ticks: the passenger in seat 1 is skipped, while the gunner in
// seat 2 still ticks because that seat has an arms arc.
TEST(ModuleTicks, SkipsPassengersSleepersAndHiddenActors) {
    StepWorld w;
    const ActorHandle bus = w.add("bus", FakeModule::Script{.seats = {Seat{.name = "driver"}, Seat{}, Seat{}}});
    const ActorHandle passenger = w.add("passenger");
    const ActorHandle gunner = w.add("gunner");
    // At rest and driverless: it stays asleep.
    const ActorHandle sleeper = w.add("sleeper", FakeModule::Script{.at_rest = true, .deals = {ModuleHit{.target = 0, .damage = {.amount = 1}}}});
    const ActorHandle ghost = w.add("ghost");
    w.seat(passenger, bus, 1);
    w.seat(gunner, bus, 2, Seat{.arms_arc = SeatArmsArc{.half_width = 1.0f}});
    // Zero still counts as asleep, since what matters is that a value is present. Had the sleeper
    // ticked, its scripted hit on actor 0, the bus, would show up in the happenings checked below.
    w.actor(sleeper).asleep = 0.0f;
    w.actor(ghost).hidden = true;
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(ticks(*w.journal), (std::vector<std::string>{"bus", "gunner"}));
    EXPECT_TRUE(w.world.happenings.empty());
    // The bus's modules see its riders' controls: none for the driver's seat, both riders seated.
    ASSERT_EQ(w.fake(bus).rider_controls.size(), 3u);
    EXPECT_FALSE(w.fake(bus).rider_controls[0]);
    EXPECT_TRUE(w.fake(bus).rider_controls[1]);
    EXPECT_TRUE(w.fake(bus).rider_controls[2]);
}

TEST(ModuleTicks, ARemotePlayersMoverNeverSeesItsOneShots) {
    StepWorld w;
    const ActorHandle hero = w.add("hero", FakeModule::Script{.moves = true});
    // This second module is number 1 of the hero, after the mover that add made as number 0; the
    // checks below pick them by these numbers.
    w.actor(hero).modules.push_back(ActorModule{
        .name = "Weapon", .module = std::make_unique<FakeModule>("weapon", FakeModule::Script{}, w.journal)});
    const std::uint32_t id = w.add_player(hero, true);
    w.pending(id).pressed = controls::action_bit("fire_burst");
    w.pending(id).take = 1;
    w.pending(id).throttle = 1.0f;
    w.world.step_actors(1.0f / 60.0f);
    // The mover gets the held throttle but finds the press and the take cleared, while the weapon
    // gets both in the same step. The clearing is therefore done per module and must not change
    // the controls that the other modules read.
    EXPECT_EQ(w.fake(hero, 0).seen.back().pressed, 0u);
    EXPECT_EQ(w.fake(hero, 0).seen.back().take, 0);
    EXPECT_EQ(w.fake(hero, 0).seen.back().throttle, 1.0f);
    EXPECT_EQ(w.fake(hero, 1).seen.back().pressed, controls::action_bit("fire_burst"));
    EXPECT_EQ(w.fake(hero, 1).seen.back().take, 1);
    EXPECT_TRUE(w.fake(hero, 0).judged);  // a remote player's actor gets its shots to judge
}

// The same shooter script runs on the own actor and on another one, in both roles. Shots and asks
// leave through copy_part on a client copy alone, whereas refusals are recorded in host_part in
// either role, in actor order.
TEST(ModuleTicks, OutputsOnTheHostAndOnAClientCopy) {
    const FakeModule::Script shooter{.fires = {ShotRecord{.number = 4}},
                                     .asks = std::string("reload"),
                                     .refuses = {net_state::Word::intern("late").value()}};
    for (const bool client : {false, true}) {
        SCOPED_TRACE(client ? "client copy" : "host");
        StepWorld w(client);
        const ActorHandle own = w.add("own", shooter);
        const ActorHandle other = w.add("other", shooter);
        const std::uint32_t id = w.add_player(own);
        // Steering is held state, so it is the module's ask for a reload that puts an entry in
        // pending_out. The entry then carries the player's whole controls: the asked press
        // together with this steer of 0.5.
        w.pending(id).steer = 0.5f;
        w.world.step_actors(1.0f / 60.0f);
        if (client) {
            ASSERT_EQ(w.world.copy_part.shots_out.size(), 1u);  // the other actor's shots are dropped
            EXPECT_EQ(w.world.copy_part.shots_out[0].shot.number, 4u);
            ASSERT_EQ(w.world.copy_part.pending_out.size(), 1u);
            EXPECT_EQ(w.world.copy_part.pending_out[0].controls->pressed, controls::action_bit("reload"));
            EXPECT_EQ(w.world.copy_part.pending_out[0].controls->steer, 0.5f);
        } else {
            EXPECT_TRUE(w.world.copy_part.shots_out.empty());
            EXPECT_TRUE(w.world.copy_part.pending_out.empty());
        }
        ASSERT_EQ(w.world.host_part.refusals.size(), 2u);
        EXPECT_EQ(w.world.host_part.refusals[0].actor, own);
        EXPECT_EQ(w.world.host_part.refusals[1].actor, other);
    }
}

TEST(ModuleTicks, UsedItemsLeaveTheHostsInventory) {
    StepWorld w;
    const ActorHandle hero = w.add("hero", FakeModule::Script{.uses = {ItemCount{"ammo", 2}}});
    // The slots are reached through the arrow, so an inventory has to be present first. The
    // scripted use of 2 then takes the belt's stack from 5 to 3.
    w.actor(hero).inventory = Inventory{};
    w.actor(hero).inventory->slots.push_back(InventorySlot{.name = "belt", .stack = ItemStack{.item = "ammo", .count = 5}});
    w.world.step_actors(1.0f / 60.0f);
    EXPECT_EQ(w.actor(hero).inventory->slots[0].stack->count, 3u);
}

// The damage step over one table: each case is a world of an attacker (actor 0) and a target
// (actor 1) and one hit.
TEST(DamageStep, WhoGetsHurtAndWhatIsRecorded) {
    // The defaults describe a hit between two awake actors that no player drives, both outside the
    // area, so a row names just what differs. The three expectations have no default, and a row
    // that left one out would silently expect false. Designated initialisers must keep the order
    // of the fields.
    struct Case {
        const char* name;
        bool self_hit = false;
        float harm_per_amount = 1.0f;
        bool attacker_player = false;
        bool target_player = false;
        bool same_party = false;
        bool attacker_in_area = false;
        bool target_in_area = false;
        bool target_asleep = false;
        bool hurt;        // the target's modules took the damage
        bool happening;   // a damage happening was made
        bool last_hit;    // the target's last hit and threat entry were set
    };
    // Harm is withheld between players of one party, and between players when either one stands in
    // the area; with an AI on one side the area changes nothing. A hit that does no harm still
    // sets the last hit but makes no happening, and a self-hit does the reverse.
    const Case cases[] = {
        {.name = "plain hit", .hurt = true, .happening = true, .last_hit = true},
        {.name = "harm 0", .harm_per_amount = 0.0f, .hurt = true, .happening = false, .last_hit = true},
        {.name = "self-hit", .self_hit = true, .hurt = true, .happening = true, .last_hit = false},
        {.name = "party", .attacker_player = true, .target_player = true, .same_party = true,
         .hurt = false, .happening = false, .last_hit = false},
        {.name = "players, attacker in area", .attacker_player = true, .target_player = true,
         .attacker_in_area = true, .hurt = false, .happening = false, .last_hit = false},
        {.name = "players, target in area", .attacker_player = true, .target_player = true,
         .target_in_area = true, .hurt = false, .happening = false, .last_hit = false},
        {.name = "players, no area", .attacker_player = true, .target_player = true,
         .hurt = true, .happening = true, .last_hit = true},
        {.name = "AI on a player in an area", .target_player = true, .attacker_in_area = true,
         .target_in_area = true, .hurt = true, .happening = true, .last_hit = true},
        {.name = "player on an AI in an area", .attacker_player = true, .attacker_in_area = true,
         .target_in_area = true, .hurt = true, .happening = true, .last_hit = true},
        {.name = "asleep target", .target_asleep = true, .hurt = true, .happening = true, .last_hit = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld w;
        // At clock 40 the two threat entries added below are 30 and 1 old, which puts them on
        // opposite sides of the age limit.
        w.world.shared_values.clock = 40.0;
        // The marker sets a radius of 10 and no position. Places at x 0 and 1 count as inside it,
        // 100 and 101 as outside.
        const Vec3 in_area(0, 0, 0);
        const Vec3 outside(100, 0, 0);
        const ActorHandle attacker = w.add("attacker", {}, c.attacker_in_area ? in_area : outside);
        const ActorHandle target = w.add("target", FakeModule::Script{.harm_per_amount = c.harm_per_amount},
                                         c.target_in_area ? in_area + Vec3(1, 0, 0) : outside + Vec3(1, 0, 0));
        w.world.markers.push_back(MarkerSpot{.own_name = "camp", .action = "no_fighting", .radius = 10.0f});
        if (c.attacker_player) w.world.players.at(w.add_player(attacker)).party = 1;
        // Players get different parties, 1 and 2, unless the row asks for one party; otherwise the
        // party rule would hide what the area rule does.
        if (c.target_player) w.world.players.at(w.add_player(target)).party = c.same_party ? 1 : 2;
        if (c.target_asleep) w.actor(target).asleep = 3.0f;
        // An old threat entry from someone else ages out; a fresh one stays.
        w.actor(target).threats.push_back(ThreatEntry{.attacker = ActorHandle{9, 9}, .time = 10.0});
        w.actor(target).threats.push_back(ThreatEntry{.attacker = ActorHandle{8, 8}, .time = 39.0});

        const ActorHandle from = c.self_hit ? target : attacker;
        world::apply_hits(w.world, {Hit{.attacker = from, .target = target.index, .damage = {.amount = 10.0f}}});

        // With harm 0 the health stays at 100 and cannot show that the damage arrived, so the
        // second half makes the left side true. A row with harm 0 must therefore set hurt to true.
        EXPECT_EQ(w.fake(target).health < 100.0f || c.harm_per_amount == 0.0f, c.hurt);
        EXPECT_EQ(w.world.happenings.size(), c.happening ? 1u : 0u);
        EXPECT_EQ(w.actor(target).last_hit.has_value(), c.last_hit);
        if (c.last_hit) {
            EXPECT_EQ(w.actor(target).last_hit->attacker, attacker);
            // The old entry is gone and the new one follows the fresh one. An entry is made even
            // when the harm is 0, with a total of 0. The size is asserted first because the lines
            // below index into the list.
            ASSERT_EQ(w.actor(target).threats.size(), 2u);
            EXPECT_EQ(w.actor(target).threats[0].attacker, (ActorHandle{8, 8}));
            EXPECT_EQ(w.actor(target).threats[1].total, 10.0f * c.harm_per_amount);
            EXPECT_EQ(w.actor(target).threats[1].by_player, c.attacker_player ? 1 : 0);
        }
        if (c.target_asleep) {
            EXPECT_FALSE(w.actor(target).asleep);
            EXPECT_EQ(w.actor(target).stay_awake, 1.0f);
        }
        // Serials are used up by happenings, not by hits, so a hit that makes no happening leaves
        // the count at 0.
        EXPECT_EQ(w.world.damage_serial, c.happening ? 1u : 0u);
    }
}

// Health starts at 100 and goes to 70, 40 and 10. The second hit crosses the limit of 50 and alone
// reports downed; the third finds the target already below it. The fourth hit names index 99 in a
// world of two actors and is dropped without a happening. The harm adds up in a single threat
// entry, 3 times 30 making 90.
TEST(DamageStep, DownedOnceSerialsAndTargetsPastTheList) {
    StepWorld w;
    const ActorHandle gun = w.add("gun");
    const ActorHandle bandit = w.add("bandit", FakeModule::Script{.harm_per_amount = 1.0f, .down_below = 50.0f});
    const Hit hit{.attacker = gun, .target = bandit.index, .damage = {.amount = 30.0f}};
    world::apply_hits(w.world, {hit, hit, hit, Hit{.attacker = gun, .target = 99, .damage = {.amount = 1}}});
    ASSERT_EQ(w.world.happenings.size(), 3u);
    std::vector<bool> downed;
    for (const world::Happening& h : w.world.happenings) {
        const auto& d = std::get<world::DamageDone>(h.what);
        downed.push_back(d.downed);
        EXPECT_EQ(d.harm, 30.0f);
    }
    EXPECT_EQ(downed, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(std::get<world::DamageDone>(w.world.happenings[2].what).serial, 3u);
    EXPECT_EQ(w.actor(bandit).threats.size(), 1u);
    EXPECT_EQ(w.actor(bandit).threats[0].total, 90.0f);
}

TEST(ModuleEvents, TrimmedToTheNewestAndFilteredOnAClientCopy) {
    StepWorld w;
    std::vector<TickEvent> many(2049);
    // Each amount is the event's own index, so the ends of the list show which were cut. Of 2049
    // events, 0 to 2048, the cap of 2048 drops the oldest, leaving 1 at the front and 2048 at the
    // back. Floats hold these whole numbers exactly, so the comparisons can be exact.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].amount = static_cast<float>(i);
    w.add("noisy", FakeModule::Script{.raises = many});
    w.world.step_actors(1.0f / 60.0f);
    ASSERT_EQ(w.world.happenings.size(), 2048u);
    EXPECT_EQ(std::get<world::ModuleEvent>(w.world.happenings.front().what).event.amount, 1.0f);
    EXPECT_EQ(std::get<world::ModuleEvent>(w.world.happenings.back().what).event.amount, 2048.0f);

    struct Case {
        const char* name;
        bool own;
        bool moves;
        Busy busy;
        bool remote;
        const char* plays_locally;
        bool kept;
    };
    // On a copy, the own actor's events are kept from its mover and from a module that gives an
    // answer about being busy, where idle is an answer too. Neither helps another actor's module.
    // That one is kept when the host is remote and the module says it plays this event locally.
    const Case cases[] = {
        {"own mover", true, true, Busy::no_answer, false, "", true},
        {"own gun that answers busy", true, false, Busy::idle, false, "", true},
        {"own other module", true, false, Busy::no_answer, false, "", false},
        {"other actor", false, true, Busy::idle, false, "", false},
        {"remote host, plays locally", false, false, Busy::no_answer, true, "shot", true},
        {"local host, plays locally", false, false, Busy::no_answer, false, "shot", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld copy(true);
        copy.world.role = c.remote ? WorldRole::remote_copy : WorldRole::local_copy;
        const ActorHandle me = copy.add("me");
        // In the own rows this is the same actor as me, so the script set below is that of the
        // player's actor.
        const ActorHandle it = c.own ? me : copy.add("it");
        copy.add_player(me);
        FakeModule& m = copy.fake(it);
        m.script.moves = c.moves;
        m.script.busy = c.busy;
        m.script.plays_locally = c.plays_locally;
        // The name has to match the "shot" in the table's plays_locally column, as that is how the
        // module recognises the event.
        m.script.raises = {TickEvent{.name = net_state::Word::intern("shot").value()}};
        copy.world.step_actors(1.0f / 60.0f);
        EXPECT_EQ(copy.world.happenings.size(), c.kept ? 1u : 0u);
    }
}

// Answers soft-lock settings, as the module of an actor that wields a gun.
class LockingGun final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{20, 6}; }
    void tick(TickContext&) override {}
    // The result tells the caller that settings was filled in. The range of 50 reaches well past
    // the target shape placed at z 10 in the test below.
    bool aim_settings(SoftLockSettings& settings) const override {
        settings.range = 50.0f;
        return true;
    }
};

// Makes its actor a living target.
class Living final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{20, 7}; }
    void tick(TickContext&) override {}
    bool alive() const override { return true; }
};

// A kick goes to one place or the other: into the climb of a soft lock, leaving aim_turn at zero,
// or into the aim itself. A lock whose target has neither shape nor bounds gives nothing to climb,
// so the aim turns as if there were no lock.
TEST(AimKick, ClimbsASoftLockOrTurnsTheAim) {
    struct Case {
        const char* name;
        bool lock;
        bool target_shape;
        bool climbs;
    };
    const Case cases[] = {
        {"no lock", false, false, false},
        {"lock on a target shape", true, true, true},
        {"lock on a target with neither shape nor bounds", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepWorld w;
        const ActorHandle hero = w.add("hero", FakeModule::Script{.kicks = Vec2(0.1f, 0.2f)});
        FakeModule::Script target_script;
        if (c.target_shape) target_script.target = TargetShape{.centre = Vec3(0, 0, 10)};
        const ActorHandle target = w.add("target", target_script);
        w.actor(target).modules.push_back({.name = "Living", .module = std::make_unique<Living>()});
        const std::uint32_t id = w.add_player(hero);
        // The reference is still good after the step because players is a std::map, whose elements
        // stay in place.
        PlayerAim& aim = w.world.players.at(id).aim;
        aim.direction = Vec3(0, 0, 1);
        if (c.lock) {
            // A held aim with a gun keeps the lock through the aim phase.
            aim.soft_lock = SoftLock{.target = target};
            w.actor(hero).modules.push_back({.name = "Gun", .module = std::make_unique<LockingGun>()});
            w.pending(id).aim = 1;
        }
        w.world.step_actors(1.0f / 60.0f);
        if (c.climbs) {
            // The climb comes to ten times the kick, from (0.1, 0.2) to (1, 2), with the shape's
            // centre at z 10.
            EXPECT_NEAR(aim.soft_lock->climb.x, 1.0f, 1e-5f);
            EXPECT_NEAR(aim.soft_lock->climb.y, 2.0f, 1e-5f);
            EXPECT_EQ(aim.aim_turn, Vec2(0.0f));
        } else {
            // The vertical part changes sign in aim_turn, yet a positive kick raises the aim. From
            // (0, 0, 1) the direction goes to x about -0.098 and y about 0.199.
            EXPECT_EQ(aim.aim_turn, Vec2(0.1f, -0.2f));
            EXPECT_NEAR(aim.direction.x, -std::sin(0.1f) * std::cos(0.2f), 1e-5f);
            EXPECT_NEAR(aim.direction.y, std::sin(0.2f), 1e-5f);
        }
    }
}

}  // namespace
}  // namespace korvale
