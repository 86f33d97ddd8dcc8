/*
 * Pins down what a module answers when it overrides nothing but its type id, and how the functions
 * in `modules` join the answers of an actor's whole module list into one. Figures stands for the
 * silent module, while Probe returns values that a test sets and counts some of the questions it
 * is asked. Lists are built by moving probes in, after which tests reach them through probe(). The
 * last test covers how a tick context finds another module of the same actor.
 */
#include "code/module_runtime.h"

#include "bits/bits.h"
#include "code/outputs.h"
#include "code/saved_part.h"
#include "code/seat.h"
#include "code/soft_lock_settings.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "game/snapshot/motion_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "physics/solid.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace korvale {
namespace {

// A module that only says what it is, like an item's gun figures.
class Figures final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{0x1234, 0x5678}; }
};

// A new virtual with a default belongs in this test, since modules that don't override it rely on
// that default meaning no answer or no effect.
TEST(ModuleRuntime, AModuleWithOnlyATypeIdAnswersEveryDefault) {
    Figures m;
    // Queries go through the const reference and changing calls through `m`, so the test stops
    // compiling if a query loses its const.
    const ModuleRuntime& c = m;
    TickContext ctx;
    m.tick(ctx);
    EXPECT_EQ(c.mass(), std::nullopt);
    EXPECT_EQ(c.velocity(), std::nullopt);
    EXPECT_EQ(c.top_speed(), 0.0f);
    EXPECT_EQ(c.max_slope(), std::nullopt);
    EXPECT_EQ(c.transform(0.5f), std::nullopt);
    EXPECT_EQ(c.motion(0.5f), std::nullopt);
    EXPECT_EQ(c.hold_transform(1.0f), std::nullopt);
    EXPECT_FALSE(c.can_ride());
    EXPECT_FALSE(m.ride(nullptr));
    m.place_at(Vec3(1.0f, 2.0f, 3.0f), 0.5f);
    m.respawn_reset();
    EXPECT_FALSE(c.save().has_value());
    EXPECT_EQ(m.load(nlohmann::json::object()), std::nullopt);
    EXPECT_FALSE(c.at_rest());
    EXPECT_EQ(c.tow_point(), std::nullopt);
    EXPECT_EQ(c.kingpin(), std::nullopt);
    EXPECT_EQ(c.tow_load(), Vec3(0.0f));
    EXPECT_EQ(c.rider_pose(), nullptr);
    std::vector<ModuleHit> hits;
    m.take_hits(hits);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(m.damage(Damage{.kind = {}, .amount = 10.0f}), 0.0f);
    std::vector<TickEvent> events;
    m.take_events(events);
    EXPECT_TRUE(events.empty());
    std::vector<ItemCount> consumed;
    m.take_consumed(consumed);
    EXPECT_TRUE(consumed.empty());
    EXPECT_EQ(c.wield(0.0f), std::nullopt);
    EXPECT_EQ(c.aim_camera_point(), std::nullopt);
    EXPECT_EQ(c.aim_camera_pivot(), std::nullopt);
    EXPECT_FALSE(c.prompt().has_value());
    EXPECT_TRUE(m.take_items("Player_1").empty());
    EXPECT_FALSE(c.alive());
    EXPECT_FALSE(c.target_shape(0.0f).has_value());
    EXPECT_EQ(m.take_recoil(), Vec2(0.0f));
    EXPECT_FALSE(m.use_item("eat"));
    EXPECT_FALSE(c.is_down());
    EXPECT_FALSE(m.take_blast().has_value());
    NamedValues values;
    c.values(values);
    EXPECT_TRUE(values.empty());
    std::vector<ModuleOutput> outputs;
    // The context only points at the vector, so anything the module presented would appear in
    // `outputs`.
    PresentContext present{.outputs = &outputs};
    m.present(present);
    EXPECT_TRUE(outputs.empty());
    EXPECT_FALSE(c.bounds().has_value());
    net_state::NetWriter writer;
    c.write_state(writer);
    c.write_mover_state(writer);
    EXPECT_TRUE(writer.bytes().empty());
    // The input is not empty on purpose: a default read that took even one byte would show in
    // remaining().
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    net_state::NetReader reader(bytes);
    EXPECT_EQ(m.read_state(reader), std::nullopt);
    EXPECT_EQ(m.read_mover_state(reader), std::nullopt);
    EXPECT_EQ(reader.remaining(), 3u);  // reads nothing
    EXPECT_FALSE(c.moves_object());
    EXPECT_FALSE(c.is_vehicle());
    m.host_velocity(Vec3(1.0f));
    bits::BitWriter bits;
    EXPECT_FALSE(c.write_bits(bits));
    bits::BitReader bit_reader(bytes);
    EXPECT_EQ(m.read_bits(bit_reader), std::nullopt);
    EXPECT_EQ(c.appearance(), 0);
    EXPECT_FALSE(c.plays_locally("shot"));
    EXPECT_EQ(c.busy(), Busy::no_answer);
    std::vector<ShotRecord> shots;
    m.take_shots(shots);
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(m.take_action(), std::nullopt);
    std::vector<net_state::Word> refusals;
    m.take_refusals(refusals);
    EXPECT_TRUE(refusals.empty());
    std::vector<Seat> seats;
    c.seats(seats);
    EXPECT_TRUE(seats.empty());
    std::vector<Solid> shapes;
    c.body_shape(shapes);
    EXPECT_TRUE(shapes.empty());
    EXPECT_FALSE(c.hit_shapes(shapes));
    EXPECT_TRUE(shapes.empty());
    // No motion state: the one handed in is left as it was, and setting one changes nothing asked.
    const MotionState given{.position = {1, 2, 3}, .yaw = 0.5f, .velocity = {4, 0, 0}, .gravity = 9.8f};
    // A copy with distinct, nonzero fields, so that a default which writes to the state before
    // answering false is noticed.
    MotionState state = given;
    EXPECT_FALSE(c.motion_state(state));
    EXPECT_EQ(state.position, given.position);
    EXPECT_EQ(state.yaw, given.yaw);
    EXPECT_EQ(state.velocity, given.velocity);
    EXPECT_EQ(state.gravity, given.gravity);
    m.set_motion_state(given);
    EXPECT_FALSE(c.motion_state(state));
    // No soft-lock settings: the ones handed in are left as they were.
    const SoftLockSettings held{.cone = 0.2f, .range = 40.0f, .turn = 3.0f, .sway_rate = 0.5f};
    // As with the motion state, false has to mean that the caller's values are untouched, so
    // callers can pass in their own fallback.
    SoftLockSettings settings = held;
    EXPECT_FALSE(c.aim_settings(settings));
    EXPECT_EQ(settings, held);
}

// A module whose answers a test sets.
class Probe final : public ModuleRuntime {
public:
    TypeId type_id() const override { return id; }
    std::optional<float> mass() const override { return mass_; }
    float top_speed() const override { return top_speed_; }
    std::optional<float> max_slope() const override { return max_slope_; }
    std::optional<Mat4> transform(float) const override { return transform_; }
    bool at_rest() const override { return at_rest_; }
    bool alive() const override {
        // Shared by alive() and use_item(), and mutable because alive() is const. A test that uses
        // both has to account for the sum.
        ++asked;
        return alive_;
    }
    bool use_item(std::string_view) override {
        ++asked;
        return uses_;
    }
    // Hands out the recoil and clears it in one step, so a second take answers zero.
    Vec2 take_recoil() override { return std::exchange(recoil_, Vec2(0.0f)); }
    // The share scales the incoming amount, so a share of 0.5 answers 5 for a hit of 10.
    float damage(const Damage& d) override { return d.amount * harm_share_; }
    Vec3 tow_load() const override { return tow_load_; }

    TypeId id{0, 1};
    std::optional<float> mass_, max_slope_;
    float top_speed_ = 0.0f;
    std::optional<Mat4> transform_;
    bool at_rest_ = false, alive_ = false, uses_ = false;
    Vec2 recoil_{0.0f};
    float harm_share_ = 0.0f;
    Vec3 tow_load_{0.0f};
    mutable int asked = 0;
};

// Ownership passes to the list and the pointers left in `probes` are null, so set the probes up
// before this call or reach them later through probe().
ModuleList list_of(std::vector<std::unique_ptr<Probe>> probes) {
    ModuleList list;
    for (auto& p : probes) list.push_back(ActorModule{.name = "Probe", .module = std::move(p)});
    return list;
}

// Valid only for lists from list_of, since the cast does not check the type. A const list still
// gives a probe that can be changed, because a const unique_ptr does not make its target const.
Probe& probe(const ModuleList& list, std::size_t i) {
    return static_cast<Probe&>(*list[i].module);
}

TEST(ModuleAnswers, EachOperationUsesItsRule) {
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 3; ++i) probes.push_back(std::make_unique<Probe>());
    // Probe 1 keeps an empty mass, which must be skipped and not counted as 0.
    probes[0]->mass_ = 800.0f;
    probes[2]->mass_ = 1200.0f;
    probes[0]->top_speed_ = -3.0f;
    // Probe 0 gives no slope limit. Were its missing answer read as 0, the smallest would be 0 and
    // not 20.
    probes[1]->max_slope_ = 35.0f;
    probes[2]->max_slope_ = 20.0f;
    // Probe 0 has no transform, so the first answer comes from probe 1 and probe 2's is ignored.
    probes[1]->transform_ = Mat4(2.0f);
    probes[2]->transform_ = Mat4(3.0f);
    probes[0]->recoil_ = Vec2(0.1f, 0.2f);
    probes[2]->recoil_ = Vec2(0.3f, 0.4f);
    // A hit of 10 gives 10 from probe 0, 5 from probe 1 and 0 from probe 2, together 15.
    probes[0]->harm_share_ = 1.0f;
    probes[1]->harm_share_ = 0.5f;
    probes[1]->tow_load_ = Vec3(1.0f, 2.0f, 3.0f);
    probes[2]->tow_load_ = Vec3(1.0f, 0.0f, 0.0f);
    const ModuleList list = list_of(std::move(probes));

    EXPECT_EQ(modules::mass(list), 1200.0f);                                       // largest
    EXPECT_EQ(modules::top_speed(list), 0.0f);                                     // largest, never below 0
    EXPECT_EQ(modules::max_slope(list), 20.0f);                                    // smallest
    EXPECT_EQ(modules::transform(list, 0.0f), Mat4(2.0f));                         // the first answer decides
    EXPECT_EQ(modules::damage(list, Damage{.kind = {}, .amount = 10.0f}), 15.0f);  // sum
    EXPECT_EQ(modules::tow_load(list), Vec3(2.0f, 2.0f, 3.0f));                    // sum
    const Vec2 recoil = modules::take_recoil(list);                                // sum, then cleared
    EXPECT_FLOAT_EQ(recoil.x, 0.4f);
    EXPECT_FLOAT_EQ(recoil.y, 0.6f);
    // The first take emptied every probe, so the same recoil can't be applied twice.
    EXPECT_EQ(modules::take_recoil(list), Vec2(0.0f));
    EXPECT_FALSE(modules::at_rest(list));
    // Before this loop no probe is at rest; the answer turns true once all three are.
    for (std::size_t i = 0; i < 3; ++i) probe(list, i).at_rest_ = true;
    EXPECT_TRUE(modules::at_rest(list));  // all
}

TEST(ModuleAnswers, AnyStopsAtTheFirstTrueExceptForOperationsThatChangeTheModule) {
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 3; ++i) probes.push_back(std::make_unique<Probe>());
    // The first probe says yes to both questions, so the counters of the later two show whether
    // the walk went on.
    probes[0]->alive_ = true;
    probes[0]->uses_ = true;
    const ModuleList list = list_of(std::move(probes));
    EXPECT_TRUE(modules::alive(list));
    // alive() only asks, so nothing is lost by stopping at probe 0.
    EXPECT_EQ(probe(list, 1).asked, 0);
    EXPECT_TRUE(modules::use_item(list, "eat"));
    // use_item() may change a module, so the later ones must be called even though the answer is
    // already true. The 1 comes from this call alone, as alive() never reached this probe.
    EXPECT_EQ(probe(list, 1).asked, 1);
    EXPECT_EQ(probe(list, 2).asked, 1);
}

TEST(ModuleAnswers, AnActorWithoutModulesSaysYesToNothing) {
    const ModuleList none;
    // A plain "all of them" over an empty list would be true, so the empty list needs its own
    // answer here.
    EXPECT_FALSE(modules::at_rest(none));
    EXPECT_FALSE(modules::is_down(none));
    EXPECT_FALSE(modules::alive(none));
    EXPECT_FALSE(modules::can_ride(none));
    EXPECT_EQ(modules::mass(none), std::nullopt);
    EXPECT_EQ(modules::transform(none, 1.0f), std::nullopt);
    EXPECT_EQ(modules::top_speed(none), 0.0f);
    EXPECT_EQ(modules::take_recoil(none), Vec2(0.0f));
}

// Having modules is not enough to count as at rest, down or placed: when none of them answers, the
// result is the same as for an empty list.
TEST(ModuleAnswers, OnlyTypeIdModulesLeaveEverythingToTheWorld) {
    ModuleList list;
    list.push_back(ActorModule{.name = "Firearm", .module = std::make_unique<Figures>()});
    list.push_back(ActorModule{.name = "Other", .module = std::make_unique<Figures>()});
    EXPECT_EQ(modules::transform(list, 1.0f), std::nullopt);  // drawn at its placement
    EXPECT_FALSE(modules::is_down(list));
    EXPECT_FALSE(modules::at_rest(list));
    EXPECT_FALSE(modules::bounds(list).has_value());
}

TEST(TickContext, SiblingsAreFoundBeforeThenAfterTheTickedModule) {
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 4; ++i) probes.push_back(std::make_unique<Probe>());
    probes[0]->id = TypeId{7, 7};
    probes[1]->id = TypeId{9, 9};
    probes[2]->id = TypeId{7, 7};
    probes[3]->id = TypeId{9, 9};
    ModuleList list = list_of(std::move(probes));
    // The ids alternate 7, 9, 7, 9 and the third module is the one being ticked. Its own id finds
    // module 0, and id 9 finds module 1 and not 3, because those before it come first.
    TickContext ctx{.modules = &list, .module_index = 2};
    EXPECT_EQ(ctx.find_sibling(TypeId{7, 7}), list[0].module.get());  // not itself
    EXPECT_EQ(ctx.find_sibling(TypeId{9, 9}), list[1].module.get());
    ctx.module_index = 0;
    // With nothing before module 0, the search goes on after it and must pass over module 0
    // itself, although its id matches.
    EXPECT_EQ(ctx.find_sibling(TypeId{7, 7}), list[2].module.get());
    EXPECT_EQ(ctx.find_sibling(TypeId{1, 1}), nullptr);
}

}  // namespace
}  // namespace korvale
